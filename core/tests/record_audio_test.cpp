// "--record-audio" of a headless full-throttle ride: the recording's
// fundamental (the engine's firing frequency) follows the telemetry's rpm
// through the gears, up and down.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int RATE = 88320;
constexpr int PER_TIC = 690;
constexpr int DECIMATE = 4;  // the analysis runs at 22080 Hz

class RecordAudio : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(fs::path(KR_DATA_DIR) / "default250f.braap")) << "no generated sounds in " KR_DATA_DIR;
        dir = fs::temp_directory_path() /
              ("kessrun_audio_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(dir / "xdg");
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    int run(const std::string &args)
    {
        std::string cmd = "cd '" + dir.string() + "' && exec env -u VELK_LOGFILE -u DISPLAY SDL_VIDEODRIVER=dummy KR_HOME='" KR_DATA_DIR
                          "' XDG_DATA_HOME='" +
                          (dir / "xdg").string() + "' '" KESSRUN_EXE "' " + args + " >/dev/null 2>stderr.txt";
        int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

std::vector<double> read_samples(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::vector<double> out;
    char b[2];
    while (in.read(b, 2))
        out.push_back(double(int16_t(uint16_t(uint8_t(b[0]) | (uint8_t(b[1]) << 8)))));
    return out;
}

// The rpm column of each telemetry line.
std::vector<double> read_rpm(const fs::path &p)
{
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    std::vector<double> rpm;
    while (std::getline(in, line)) {
        std::stringstream ss(line);
        std::string field;
        for (int i = 0; i <= 9 && std::getline(ss, field, ','); ++i) {
        }
        rpm.push_back(std::atof(field.c_str()));
    }
    return rpm;
}

// The fundamental of a stretch by autocorrelation: the shortest lag (a
// local peak) within 85 % of the best between 25 and 250 Hz.
double fundamental(const std::vector<double> &s, size_t from, size_t n)
{
    std::vector<double> x;
    for (size_t i = from; i + DECIMATE <= from + n && i + DECIMATE <= s.size(); i += DECIMATE) {
        double sum = 0;
        for (int k = 0; k < DECIMATE; ++k)
            sum += s[i + size_t(k)];
        x.push_back(sum);
    }
    const double rate = double(RATE) / DECIMATE;
    int lo = int(rate / 250), hi = int(rate / 25);
    std::vector<double> r(size_t(hi + 2), 0.0);
    double best = 0;
    for (int lag = lo - 1; lag <= hi + 1; ++lag) {
        double sum = 0;
        for (size_t i = 0; i + size_t(lag) < x.size(); ++i)
            sum += x[i] * x[i + size_t(lag)];
        r[size_t(lag)] = sum / double(x.size() - size_t(lag));
        if (lag >= lo && lag <= hi)
            best = std::max(best, r[size_t(lag)]);
    }
    for (int lag = lo; lag <= hi; ++lag)
        if (r[size_t(lag)] >= 0.85 * best && r[size_t(lag)] >= r[size_t(lag - 1)] && r[size_t(lag)] >= r[size_t(lag + 1)])
            return rate / lag;
    return 0;
}

TEST_F(RecordAudio, FundamentalFollowsTheRpm)
{
    // Full throttle from the start of a time trial on the practice field.
    std::ofstream(dir / "c.txt") << "0 0 1 0 0 0 0 0 0 0\n";
    ASSERT_EQ(run("--headless --track practice --time-trial --controls c.txt --quit-after 12 --telemetry t.csv "
                  "--record-audio a.raw"),
              0);
    std::vector<double> audio = read_samples(dir / "a.raw");
    std::vector<double> rpm = read_rpm(dir / "t.csv");
    ASSERT_EQ(audio.size(), size_t(12 * 128 * PER_TIC));
    ASSERT_GE(rpm.size(), size_t(12 * 128 - 2));
    // Windows of 1/8 s from the second second on; the synthesis runs 0.1 s
    // (13 tics) ahead of what is heard, so each window is compared with
    // the rpm 13 tics before it. The yz250f is a four-stroke: one firing
    // every other turn.
    const int window = 16, lead = 13;
    std::vector<double> heard, expected;
    for (int tic = 128; tic + window < int(rpm.size()); tic += window) {
        double mean = 0;
        for (int k = 0; k < window; ++k)
            mean += rpm[size_t(tic - lead + k)];
        mean /= window;
        double f = fundamental(audio, size_t(tic) * PER_TIC, size_t(window) * PER_TIC);
        heard.push_back(f);
        expected.push_back(mean / 60.0 * 0.5);
    }
    ASSERT_GE(heard.size(), 60u);
    // The rpm went up and down (gear changes) ...
    auto [emin, emax] = std::minmax_element(expected.begin(), expected.end());
    EXPECT_GT(*emax - *emin, 20.0) << "the ride did not rev";
    // ... and the sound with it: most windows within 8 %, and a strong
    // correlation over the ride.
    int close = 0;
    double ma = 0, mb = 0;
    for (size_t i = 0; i < heard.size(); ++i) {
        close += std::fabs(heard[i] / expected[i] - 1) < 0.08;
        ma += heard[i];
        mb += expected[i];
    }
    ma /= double(heard.size());
    mb /= double(heard.size());
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < heard.size(); ++i) {
        sab += (heard[i] - ma) * (expected[i] - mb);
        saa += (heard[i] - ma) * (heard[i] - ma);
        sbb += (expected[i] - mb) * (expected[i] - mb);
    }
    double correlation = sab / std::sqrt(saa * sbb);
    EXPECT_GE(close, int(heard.size() * 8 / 10)) << close << " of " << heard.size();
    EXPECT_GT(correlation, 0.9);
}

}  // namespace
