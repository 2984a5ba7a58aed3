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
        std::string cmd = "cd '" + dir.string() +
                          "' && exec env -u VELK_LOGFILE -u DISPLAY SDL_VIDEODRIVER=dummy KR_HOME='" KR_DATA_DIR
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
        if (r[size_t(lag)] >= 0.85 * best && r[size_t(lag)] >= r[size_t(lag - 1)] &&
            r[size_t(lag)] >= r[size_t(lag + 1)])
            return rate / lag;
    return 0;
}

// The energy of a stretch at one frequency (Goertzel).
double energy_at(const std::vector<double> &s, size_t from, size_t n, double hz)
{
    double w = 2 * M_PI * hz / RATE, c = 2 * std::cos(w), s1 = 0, s2 = 0;
    for (size_t i = from; i < from + n && i < s.size(); ++i) {
        double s0 = s[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// Of the energy at the first 16 multiples of half the rotation frequency,
// the share at the odd ones: a four-stroke fires every other turn and has
// it, a two-stroke fires every turn and has next to none.
double half_order_share(const std::vector<double> &s, size_t from, size_t n, double rpm)
{
    double odd = 0, all = 0;
    for (int k = 1; k <= 16; ++k) {
        double e = energy_at(s, from, n, k * rpm / 120.0);
        all += e;
        if (k % 2)
            odd += e;
    }
    return all > 0 ? odd / all : 0;
}

struct ride_sound {
    std::vector<double> audio, rpm;
};

struct tracking {
    std::vector<double> heard, expected, rpm, half_order;
    int close = 0;
    double correlation = 0;
};

// Windows of 1/8 s from a quarter second on; the synthesis runs 0.1 s
// (13 tics) ahead of what is heard, so each window is compared with the rpm
// 13 tics before it. Only windows whose rpm holds within 10 % and whose
// firing lies between 30 and 240 Hz are measured (one fundamental, and
// several periods of it in the window).
tracking track_rpm(const ride_sound &r, double cycles_per_rev)
{
    const int window = 16, lead = 13;
    tracking t;
    for (int tic = 32; tic + window < int(r.rpm.size()); tic += window) {
        double mean = 0, lo = 1e9, hi = 0;
        for (int k = 0; k < window; ++k) {
            double v = r.rpm[size_t(tic - lead + k)];
            mean += v;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        mean /= window;
        double firing = mean / 60.0 * cycles_per_rev;
        if (hi - lo > 0.1 * mean || firing < 30 || firing > 240)
            continue;
        size_t from = size_t(tic) * PER_TIC, n = size_t(window) * PER_TIC;
        t.heard.push_back(fundamental(r.audio, from, n));
        t.expected.push_back(firing);
        t.rpm.push_back(mean);
        t.half_order.push_back(half_order_share(r.audio, from, n, mean));
    }
    double ma = 0, mb = 0;
    size_t n = t.heard.size();
    for (size_t i = 0; i < n; ++i) {
        t.close += std::fabs(t.heard[i] / t.expected[i] - 1) < 0.08;
        ma += t.heard[i] / double(n);
        mb += t.expected[i] / double(n);
    }
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < n; ++i) {
        sab += (t.heard[i] - ma) * (t.expected[i] - mb);
        saa += (t.heard[i] - ma) * (t.heard[i] - ma);
        sbb += (t.expected[i] - mb) * (t.expected[i] - mb);
    }
    t.correlation = sab / std::sqrt(saa * sbb);
    return t;
}

void expect_tracks(const tracking &t, const char *bike)
{
    ASSERT_GE(t.heard.size(), 40u) << bike;
    auto [emin, emax] = std::minmax_element(t.expected.begin(), t.expected.end());
    for (size_t i = 0; i < t.heard.size(); ++i)
        if (std::getenv("KR_AUDIO_DEBUG"))
            std::printf("  %zu: rpm %.0f expected %.1f heard %.1f\n", i, t.rpm[i], t.expected[i], t.heard[i]);
    std::printf("%s: firing %.1f..%.1f Hz, %d of %zu windows within 8 %%, correlation %.3f\n", bike, *emin, *emax,
                t.close, t.heard.size(), t.correlation);
    // The rpm went up and down through the gears ...
    EXPECT_GT(*emax - *emin, 20.0) << bike << ": the ride did not rev";
    // ... and the sound with it.
    EXPECT_GE(t.close, int(t.heard.size() * 9 / 10)) << bike;
    EXPECT_GT(t.correlation, 0.95) << bike;
}

class RecordRide : public RecordAudio {
  protected:
    // A time trial on the practice field, 12 s, on `bike`: full throttle
    // through the gears, the clutch pulled and the engine let fall to idle,
    // revved free, dropped again, then full throttle once more and rolling
    // off at the end.
    ride_sound ride(const char *bike)
    {
        fs::create_directories(dir / "xdg" / "Kessrun");
        std::ofstream(dir / "xdg" / "Kessrun" / "config") << "bike=" << bike << "\n";
        std::ofstream(dir / "c.txt") << "0 0 1 0 0 0 0 0 0 0\n"
                                        "3 0 0 0 0 0 1 0 0 0\n"
                                        "5 0 1 0 0 0 1 0 0 0\n"
                                        "6 0 0 0 0 0 1 0 0 0\n"
                                        "7.5 0 1 0 0 0 0 0 0 0\n"
                                        "10 0 0 0 0 0 0 0 0 0\n";
        ride_sound r;
        int status = run("--headless --track practice --time-trial --controls c.txt --quit-after 12 --telemetry "
                         "t.csv --record-audio a.raw");
        EXPECT_EQ(status, 0);
        r.audio = read_samples(dir / "a.raw");
        r.rpm = read_rpm(dir / "t.csv");
        EXPECT_EQ(r.audio.size(), size_t(12 * 128 * PER_TIC));
        EXPECT_GE(r.rpm.size(), size_t(12 * 128 - 2));
        return r;
    }
};

TEST_F(RecordRide, FundamentalFollowsTheRpm)
{
    // A four-stroke fires every other turn, a two-stroke every turn.
    tracking four = track_rpm(ride("yz250f(2017)"), 0.5);
    expect_tracks(four, "yz250f(2017)");
    tracking two = track_rpm(ride("cr125"), 1.0);
    expect_tracks(two, "cr125");
    // Told apart by their spectra at the same rpm: the four-stroke's half
    // orders carry a good share of its energy, the two-stroke's little.
    double four_share = 0, two_share = 0;
    int four_n = 0, two_n = 0;
    for (size_t i = 0; i < four.rpm.size(); ++i)
        if (four.rpm[i] > 6000 && four.rpm[i] < 12000)
            four_share += four.half_order[i], ++four_n;
    for (size_t i = 0; i < two.rpm.size(); ++i)
        if (two.rpm[i] > 6000 && two.rpm[i] < 12000)
            two_share += two.half_order[i], ++two_n;
    ASSERT_GT(four_n, 5);
    ASSERT_GT(two_n, 5);
    four_share /= four_n;
    two_share /= two_n;
    std::printf("half-order share at 6000..12000 rpm: four-stroke %.3f, two-stroke %.3f\n", four_share, two_share);
    EXPECT_GT(four_share, 0.25);
    EXPECT_LT(two_share, 0.1);
}

}  // namespace
