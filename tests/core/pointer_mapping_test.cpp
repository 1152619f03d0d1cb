// Where the viewer's fractions land on desktops of several monitor layouts. The expected pixels
// are those Windows' absolute scale reaches: fraction x 65535 rounded toward zero, taken as
// 65536 even steps across the monitor.
#include "core/input_handler/pointer_mapping.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>

namespace quillfen {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr int kIntMin = std::numeric_limits<int>::min();

struct MappingCase {
    std::string name;
    MonitorRect monitor;
    double x, y;
    DesktopPixel pixel;
};
void PrintTo(const MappingCase& c, std::ostream* out) { *out << c.name; }

class PointerMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(PointerMapping, FractionsOfTheMonitorLandOnTheDesktopPixelWindowsWouldReach) {
    const MappingCase& c = GetParam();
    const DesktopPixel pixel = desktop_pixel_at(c.monitor, c.x, c.y);
    EXPECT_EQ(pixel.x, c.pixel.x);
    EXPECT_EQ(pixel.y, c.pixel.y);
}

// A single 1920 x 1080 monitor.
constexpr MonitorRect kSingle{0, 0, 1920, 1080};
// Two side by side: a 1280 x 1024 monitor left of the primary 1920 x 1080 one, and the
// desktop that spans both.
constexpr MonitorRect kLeft{-1280, 0, 1280, 1024};
constexpr MonitorRect kRight{0, 0, 1920, 1080};
constexpr MonitorRect kSideBySide{-1280, 0, 3200, 1080};
// A 1280 x 1024 monitor below a 1920 x 1080 one, 320 pixels in.
constexpr MonitorRect kBelow{320, 1080, 1280, 1024};
// A monitor to the right of another on an X screen, which has no negative coordinates.
constexpr MonitorRect kSecondOnX{1920, 0, 2560, 1440};

INSTANTIATE_TEST_SUITE_P(
    Layouts, PointerMapping,
    ::testing::Values(
        MappingCase{"SingleOrigin", kSingle, 0.0, 0.0, {0, 0}},
        MappingCase{"SingleFarCornerIsTheLastPixel", kSingle, 1.0, 1.0, {1919, 1079}},
        MappingCase{"SingleCentre", kSingle, 0.5, 0.5, {959, 539}},
        MappingCase{"SingleQuarters", kSingle, 0.25, 0.75, {479, 809}},
        MappingCase{"RightMonitorOrigin", kRight, 0.0, 0.0, {0, 0}},
        MappingCase{"RightMonitorFarCorner", kRight, 1.0, 1.0, {1919, 1079}},
        MappingCase{"LeftMonitorOriginIsNegative", kLeft, 0.0, 0.0, {-1280, 0}},
        MappingCase{"LeftMonitorFarCornerStaysOnIt", kLeft, 1.0, 1.0, {-1, 1023}},
        MappingCase{"LeftMonitorCentre", kLeft, 0.5, 0.5, {-641, 511}},
        MappingCase{"WholeDesktopOfTwoOrigin", kSideBySide, 0.0, 0.0, {-1280, 0}},
        MappingCase{"WholeDesktopOfTwoCentre", kSideBySide, 0.5, 0.5, {319, 539}},
        MappingCase{"WholeDesktopOfTwoFarCorner", kSideBySide, 1.0, 1.0, {1919, 1079}},
        MappingCase{"WholeDesktopOfTwoQuarters", kSideBySide, 0.25, 0.75, {-481, 809}},
        MappingCase{"StackedBelowOrigin", kBelow, 0.0, 0.0, {320, 1080}},
        MappingCase{"StackedBelowCentre", kBelow, 0.5, 0.5, {959, 1591}},
        MappingCase{"StackedBelowTopRight", kBelow, 1.0, 0.0, {1599, 1080}},
        MappingCase{"OffsetMonitorFarCorner", kSecondOnX, 1.0, 1.0, {4479, 1439}},
        MappingCase{"BelowZeroAndAboveOneReachBeyondTheEdges", kSingle, -0.1, 1.5, {-192, 1619}},
        MappingCase{"LeftOfTheRightMonitorIsOnItsNeighbour", kRight, -0.5, 0.0, {-960, 0}},
        MappingCase{"BeyondTheWholeDesktop", kSideBySide, -0.1, 1.5, {-1600, 1619}},
        MappingCase{"HugeFractionsStopAtTheScalesEnds", kSingle, 1e12, -1e12, {62914559, -35389440}},
        MappingCase{"InfinitiesStopAtTheScalesEnds", kSingle, kInfinity, -kInfinity, {62914559, -35389440}},
        MappingCase{"PixelsPastIntStopAtItsEnds", MonitorRect{1000, -1000, 100000, 100000}, 1e12, -1e12,
                    {kIntMax, kIntMin}},
        MappingCase{"NaNIsTheMonitorsOrigin", kLeft, kNaN, kNaN, {-1280, 0}}),
    [](const auto& test_info) { return test_info.param.name; });

}  // namespace
}  // namespace quillfen
