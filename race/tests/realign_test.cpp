// Where a fallen rider that is not a computer rider turns to: the fastest
// recorded line of its section, four samples on.

#include "race/race_local.h"
#include "race/tests/race_test_util.h"

#include <cmath>
#include <memory>
#include <numbers>

namespace {

constexpr double k_step = 2.0 * std::numbers::pi / 6.0 / 12.0;  // 12 samples a section

// Section n of the oval runs from gate n to gate n + 1: 12 samples `out`
// feet outside the racing line, recorded in `time_a` tics.
LineSlot oval_line(int n, double out, int32_t time_a, int32_t serial)
{
    LineSlot l;
    double a0 = 2.0 * std::numbers::pi * (n % 6 + 1) / 6.0;
    for (int i = 0; i < 12; ++i) {
        std::array<float, 3> p = oval_point(a0 + i * k_step, out);
        l.samples.push_back({p[0], 2.0f, p[2], 40.0f, 0.0f});
    }
    l.sample_count = int32_t(l.samples.size());
    l.time_a = time_a;
    l.serial = serial;
    return l;
}

class realign : public race_test {
protected:
    void SetUp() override
    {
        race_test::SetUp();
        timing = oval_timing();
        rs = std::make_unique<race_state>();
        rs->timing = &timing;
        lines_reset(&rs->lines, timing);
        int32_t serial = 1;
        for (size_t s = 0; s < rs->lines.sections.size(); ++s) {
            // The slower line lies 6 ft out, the faster on the racing line.
            rs->lines.sections[s][0] = oval_line(int(s), 6.0, 500, serial++);
            rs->lines.sections[s][1] = oval_line(int(s), 0.0, 400, serial++);
        }
        rs->lines.present = true;
    }
    v3 at(double a, double out = 0.0)
    {
        std::array<float, 3> p = oval_point(a, out);
        return {p[0], 2.0, p[2]};
    }
    race_timing timing;
    std::unique_ptr<race_state> rs;
};

double angle_of(v3 p)
{
    double a = std::atan2(p.z - 200.0, p.x - 200.0);
    return a < 0 ? a + 2.0 * std::numbers::pi : a;
}

TEST_F(realign, FourSamplesOnAlongTheFastestLineOfTheSection)
{
    rs->riders[0].progress = 3;  // gate 2 passed: section 2, from 3 pi / 3
    double a0 = 2.0 * std::numbers::pi * 3 / 6.0;
    v3 target;
    // Fallen 4 ft outside, near the section's third sample.
    ASSERT_TRUE(realign_line_point(*rs, 0, at(a0 + 2 * k_step, 4.0), &target));
    EXPECT_NEAR(angle_of(target), a0 + 6 * k_step, 1e-4);
    EXPECT_NEAR(std::hypot(target.x - 200.0, target.z - 200.0), 100.0, 1e-3);  // the faster line
}

TEST_F(realign, PastTheLineEndOnIntoTheNextSection)
{
    rs->riders[0].progress = 3;
    double a0 = 2.0 * std::numbers::pi * 3 / 6.0;
    v3 target;
    // Nearest sample 10 of 12: four on is the next section's second.
    ASSERT_TRUE(realign_line_point(*rs, 0, at(a0 + 10 * k_step), &target));
    EXPECT_NEAR(angle_of(target), a0 + 14 * k_step, 1e-4);
    // At the line's last sample the next section's line is searched.
    ASSERT_TRUE(realign_line_point(*rs, 0, at(a0 + 11.2 * k_step), &target));
    EXPECT_NEAR(angle_of(target), a0 + 16 * k_step, 1e-4);
}

TEST_F(realign, NothingBeforeTheFirstGateOrWithoutLines)
{
    v3 target;
    rs->riders[0].progress = 0;
    EXPECT_FALSE(realign_line_point(*rs, 0, at(0.1), &target));
    rs->riders[0].progress = 2;
    rs->lines.present = false;
    EXPECT_FALSE(realign_line_point(*rs, 0, at(0.1), &target));
    rs->lines.present = true;
    for (LineSlot &l : rs->lines.sections[1])
        l = LineSlot{};
    EXPECT_FALSE(realign_line_point(*rs, 0, at(0.1), &target));  // section 1 has no line
    EXPECT_FALSE(realign_line_point(*rs, RACE_SLOTS, at(0.1), &target));
}

} // namespace
