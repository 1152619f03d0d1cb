// The injector against a recording desktop: the exact input records of every operation.
#include "core/input_handler/js_keys.hpp"
#include "core/input_handler/input_injector.hpp"

#include "support/log_capture.hpp"
#include "support/recording_input_sink.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <stdexcept>
#include <variant>

namespace quillfen {
namespace {

using testing::InputLog;
using testing::RecordingInputSink;

// One record in the fields that matter; the rest must be 0.
struct Mouse {
    std::int32_t dx = 0, dy = 0;
    std::uint32_t data = 0, flags = 0;
    friend bool operator==(const Mouse&, const Mouse&) = default;
};
struct Key {
    std::uint16_t vk = 0, scan = 0;
    std::uint32_t flags = 0;
    friend bool operator==(const Key&, const Key&) = default;
};
using Record = std::variant<Mouse, Key>;
using Send = std::vector<Record>;

std::ostream& operator<<(std::ostream& out, const Record& r) {
    if (const auto* m = std::get_if<Mouse>(&r)) {
        return out << "Mouse{dx " << m->dx << ", dy " << m->dy << ", data 0x" << std::hex << m->data << ", flags 0x"
                   << m->flags << std::dec << "}";
    }
    const auto& k = std::get<Key>(r);
    return out << "Key{vk " << k.vk << ", scan 0x" << std::hex << k.scan << ", flags 0x" << k.flags << std::dec << "}";
}

Record record_of(const INPUT& input) {
    if (input.type == INPUT_MOUSE) {
        EXPECT_EQ(input.mi.time, 0u);
        EXPECT_EQ(input.mi.dwExtraInfo, 0u);
        return Mouse{input.mi.dx, input.mi.dy, input.mi.mouseData, input.mi.dwFlags};
    }
    EXPECT_EQ(input.type, INPUT_KEYBOARD);
    EXPECT_EQ(input.ki.time, 0u);
    EXPECT_EQ(input.ki.dwExtraInfo, 0u);
    return Key{input.ki.wVk, input.ki.wScan, input.ki.dwFlags};
}

constexpr std::uint32_t kMove = 0xC001;  // MOVE | ABSOLUTE | VIRTUALDESK
constexpr std::uint16_t kScan = 0x100;   // the recording sink's scan codes: 0x100 + virtual key
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

class Injector : public ::testing::Test {
protected:
    std::shared_ptr<InputLog> log = std::make_shared<InputLog>();
    std::vector<std::size_t> pauses_after;  // how many sends had gone out at each pause
    InputInjector injector{std::make_unique<RecordingInputSink>(log, 2560, 1440),
                                  [this](std::chrono::milliseconds duration) {
                                      EXPECT_EQ(duration, std::chrono::milliseconds(50));
                                      pauses_after.push_back(log->sends.size());
                                  }};

    // Every send since the last call, each as its records.
    std::vector<Send> sends() {
        std::vector<Send> out;
        for (const auto& send : log->sends) {
            Send records;
            for (const INPUT& input : send) records.push_back(record_of(input));
            out.push_back(records);
        }
        log->sends.clear();
        return out;
    }
};

TEST(InjectorStart, BecomesDpiAwareBeforeReadingThePrimaryScreenSize) {
    auto log = std::make_shared<InputLog>();
    const InputInjector injector(std::make_unique<RecordingInputSink>(log, 2560, 1440));
    EXPECT_EQ(log->calls, (std::vector<std::string>{"set_dpi_awareness", "system_metrics(0)", "system_metrics(1)"}));
    EXPECT_EQ(injector.screen_width(), 2560);
    EXPECT_EQ(injector.screen_height(), 1440);
    EXPECT_TRUE(log->sends.empty());
    EXPECT_THROW(InputInjector(nullptr), std::invalid_argument);
}

struct MoveCase {
    std::string name;
    double x, y;
    std::int32_t dx, dy;
};
void PrintTo(const MoveCase& c, std::ostream* out) { *out << c.name; }

class PointerOnWholeDesktop : public Injector, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(PointerOnWholeDesktop, FractionsTimes65535RoundedTowardZeroWithOrWithoutAnAreaThatIsTheDesktop) {
    const MoveCase& c = GetParam();
    injector.mouse_move(c.x, c.y);
    injector.set_pointer_area({-1280, 0, 3200, 1080}, {-1280, 0, 3200, 1080});
    injector.mouse_move(c.x, c.y);
    const Send expected{Mouse{c.dx, c.dy, 0, kMove}};
    EXPECT_EQ(sends(), (std::vector<Send>{expected, expected}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PointerOnWholeDesktop,
    ::testing::Values(MoveCase{"Centre", 0.5, 0.5, 32767, 32767}, MoveCase{"FarCorner", 1.0, 1.0, 65535, 65535},
                      MoveCase{"Origin", 0.0, 0.0, 0, 0}, MoveCase{"Quarters", 0.25, 0.75, 16383, 49151},
                      MoveCase{"OutsideUnclamped", -0.1, 1.5, -6553, 98302},
                      MoveCase{"BeyondThirtyTwoBitsStopsAtItsEnds", 1e12, -1e12, kMax, kMin}),
    [](const auto& test_info) { return test_info.param.name; });

// The desktop pixel an absolute coordinate reaches on a desktop `length` pixels across.
std::int64_t desktop_pixel(std::int32_t coordinate, int length) {
    const std::int64_t scaled = std::int64_t{coordinate} * length;
    return scaled >= 0 ? scaled / 65536 : -((-scaled + 65535) / 65536);
}

TEST_F(Injector, FractionsAddressTheCapturedMonitorOfTwo) {
    // A 1280 x 1024 monitor left of a 1920 x 1080 one; the desktop spans both.
    const MonitorRect desktop{-1280, 0, 3200, 1080}, left{-1280, 0, 1280, 1024}, right{0, 0, 1920, 1080};
    struct Case {
        MonitorRect monitor;
        double x, y;
        std::int64_t pixel_x, pixel_y;  // from the desktop's top-left corner
    };
    const Case cases[] = {
        {right, 0.0, 0.0, 1280, 0},
        {right, 1.0, 1.0, 1280 + 1919, 1079},
        {right, 0.5, 0.5, 1280 + 959, 539},
        {left, 0.0, 0.0, 0, 0},
        {left, 1.0, 1.0, 1279, 1023},  // the last pixel of the left monitor, not the first of the right
        {left, 0.5, 0.5, 639, 511},
        {right, -0.5, 0.0, 1280 - 960, 0},  // outside the monitor: onto its neighbour, like the whole desktop
    };
    for (const Case& c : cases) {
        injector.set_pointer_area(c.monitor, desktop);
        injector.mouse_move(c.x, c.y);
        const auto sent = sends();
        ASSERT_EQ(sent.size(), 1u);
        const Mouse m = std::get<Mouse>(sent[0][0]);
        EXPECT_EQ(m.flags, kMove);
        EXPECT_EQ(desktop_pixel(m.dx, desktop.width), c.pixel_x) << "monitor left " << c.monitor.left << " x " << c.x;
        EXPECT_EQ(desktop_pixel(m.dy, desktop.height), c.pixel_y) << "monitor left " << c.monitor.left << " y " << c.y;
    }

    // Along the axis where the right monitor spans the whole desktop, the numbers stay exact.
    injector.set_pointer_area(right, desktop);
    injector.mouse_move(0.5, 0.5);
    EXPECT_EQ(std::get<Mouse>(sends()[0][0]).dy, 32767);

    // A rectangle without area gives the whole desktop back.
    injector.set_pointer_area({}, desktop);
    injector.mouse_move(0.5, 1.0);
    EXPECT_EQ(sends(), (std::vector<Send>{{Mouse{32767, 65535, 0, kMove}}}));
}

struct ButtonCase {
    std::string name;
    Json button;
    std::uint32_t down, up;
};
void PrintTo(const ButtonCase& c, std::ostream* out) { *out << c.name; }

class Buttons : public Injector, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(Buttons, PressAndReleaseWithoutCoordinatesAreOneRecordEach) {
    const ButtonCase& c = GetParam();
    injector.mouse_down(c.button);
    injector.mouse_up(c.button);
    EXPECT_EQ(sends(), (std::vector<Send>{{Mouse{0, 0, 0, c.down}}, {Mouse{0, 0, 0, c.up}}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, Buttons,
                         ::testing::Values(ButtonCase{"Left", "left", 0x0002, 0x0004},
                                           ButtonCase{"Right", "right", 0x0008, 0x0010},
                                           ButtonCase{"Two", 2, 0x0008, 0x0010},
                                           ButtonCase{"TwoPointZero", 2.0, 0x0008, 0x0010},
                                           ButtonCase{"Middle", "middle", 0x0020, 0x0040},
                                           ButtonCase{"One", 1, 0x0020, 0x0040},
                                           ButtonCase{"TrueIsOne", true, 0x0020, 0x0040},
                                           ButtonCase{"Zero", 0, 0x0002, 0x0004},
                                           ButtonCase{"Three", 3, 0x0002, 0x0004},
                                           ButtonCase{"TextTwo", "2", 0x0002, 0x0004},
                                           ButtonCase{"OtherName", "back", 0x0002, 0x0004},
                                           ButtonCase{"Null", nullptr, 0x0002, 0x0004}),
                         [](const auto& test_info) { return test_info.param.name; });

TEST_F(Injector, AButtonWithBothCoordinatesMovesFirstAndWithOneOnlyDoesNot) {
    injector.mouse_down(2, 0.1, 0.2);
    injector.mouse_up("left", 0.5, std::nullopt);
    EXPECT_EQ(sends(), (std::vector<Send>{{Mouse{6553, 13107, 0, kMove}},
                                          {Mouse{0, 0, 0, 0x0008}},
                                          {Mouse{0, 0, 0, 0x0004}}}));
}

TEST_F(Injector, DoubleClickIsTwoClicksAroundA50MillisecondPause) {
    injector.mouse_dblclick("right", 0.5, 0.5);
    const Send move{Mouse{32767, 32767, 0, kMove}};
    EXPECT_EQ(sends(), (std::vector<Send>{move, {Mouse{0, 0, 0, 0x0008}}, move, {Mouse{0, 0, 0, 0x0010}}, move,
                                          {Mouse{0, 0, 0, 0x0008}}, move, {Mouse{0, 0, 0, 0x0010}}}));
    EXPECT_EQ(pauses_after, (std::vector<std::size_t>{4}));

    injector.mouse_dblclick();
    EXPECT_EQ(sends(), (std::vector<Send>{{Mouse{0, 0, 0, 0x0002}}, {Mouse{0, 0, 0, 0x0004}},
                                          {Mouse{0, 0, 0, 0x0002}}, {Mouse{0, 0, 0, 0x0004}}}));
    EXPECT_EQ(pauses_after, (std::vector<std::size_t>{4, 2}));
}

TEST_F(Injector, WheelTurnsPassOnUnscaledAsTwosComplementOneSendPerAxis) {
    injector.mouse_wheel(-120);
    EXPECT_EQ(sends(), (std::vector<Send>{{Mouse{0, 0, 0xFFFFFF88, 0x0800}}}));

    injector.mouse_wheel(240, -60);
    EXPECT_EQ(sends(), (std::vector<Send>{{Mouse{0, 0, 240, 0x0800}}, {Mouse{0, 0, 0xFFFFFFC4, 0x1000}}}));

    injector.mouse_wheel(0, 33.9);
    injector.mouse_wheel(-53.7, 0);
    injector.mouse_wheel(0, 0);
    EXPECT_EQ(sends(), (std::vector<Send>{{Mouse{0, 0, 33, 0x1000}}, {Mouse{0, 0, 0xFFFFFFCB, 0x0800}}}));

    // A delta too large for 32 bits stops at the largest turn rather than wrapping around.
    injector.mouse_wheel(1e15, -1e15);
    EXPECT_EQ(sends(), (std::vector<Send>{{Mouse{0, 0, 0x7FFFFFFF, 0x0800}}, {Mouse{0, 0, 0x80000000, 0x1000}}}));
}

struct ResolveCase {
    std::string key;
    std::int64_t vk_code;
    std::int64_t vk;
};
void PrintTo(const ResolveCase& c, std::ostream* out) { *out << '"' << c.key << "\" code " << c.vk_code; }

class ResolveVk : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveVk, KeyCodeThenNameThenLetterOrDigit) {
    EXPECT_EQ(_resolve_vk(GetParam().key, GetParam().vk_code), GetParam().vk);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ResolveVk,
    ::testing::Values(ResolveCase{"Backspace", 0, 8}, ResolveCase{"Tab", 0, 9}, ResolveCase{"Enter", 0, 13},
                      ResolveCase{"Shift", 0, 16}, ResolveCase{"ShiftRight", 0, 16}, ResolveCase{"ControlLeft", 0, 17},
                      ResolveCase{"AltRight", 0, 18}, ResolveCase{"Pause", 0, 19}, ResolveCase{"CapsLock", 0, 20},
                      ResolveCase{"Escape", 0, 27}, ResolveCase{"Space", 0, 32}, ResolveCase{" ", 0, 32},
                      ResolveCase{"PageUp", 0, 33}, ResolveCase{"PageDown", 0, 34}, ResolveCase{"End", 0, 35},
                      ResolveCase{"Home", 0, 36}, ResolveCase{"ArrowLeft", 0, 37}, ResolveCase{"ArrowUp", 0, 38},
                      ResolveCase{"ArrowRight", 0, 39}, ResolveCase{"ArrowDown", 0, 40},
                      ResolveCase{"PrintScreen", 0, 44}, ResolveCase{"Insert", 0, 45}, ResolveCase{"Delete", 0, 46},
                      ResolveCase{"Meta", 0, 91}, ResolveCase{"MetaLeft", 0, 91}, ResolveCase{"MetaRight", 0, 92},
                      ResolveCase{"F1", 0, 112}, ResolveCase{"F7", 0, 118}, ResolveCase{"F12", 0, 123}));

INSTANTIATE_TEST_SUITE_P(
    Characters, ResolveVk,
    ::testing::Values(ResolveCase{"a", 0, 65}, ResolveCase{"A", 0, 65}, ResolveCase{"z", 0, 90},
                      ResolveCase{"1", 0, 49}, ResolveCase{"0", 0, 48}, ResolveCase{"9", 0, 57},
                      ResolveCase{"\u0131", 0, 'I'}, ResolveCase{"\u017F", 0, 'S'},  // dotless i, long s
                      ResolveCase{"\u00E9", 0, 0}, ResolveCase{"\u00DF", 0, 0}, ResolveCase{";", 0, 0},
                      ResolveCase{"f1", 0, 0}, ResolveCase{"Unidentified", 0, 0}, ResolveCase{"", 0, 0},
                      ResolveCase{"ab", 0, 0}));

INSTANTIATE_TEST_SUITE_P(KeyCodes, ResolveVk,
                         ::testing::Values(ResolveCase{"x", 188, 188}, ResolveCase{"Enter", 65, 65},
                                           ResolveCase{"\u00E9", 222, 222}, ResolveCase{"a", -5, 65},
                                           ResolveCase{"Unidentified", 300, 300}));

TEST_F(Injector, VirtualKeysCarryTheSinksScanCodeAndKeyUpAddsItsFlag) {
    injector.key_down("a");
    injector.key_up("a");
    injector.key_down("whatever", 188);
    injector.key_up("Enter", 0);
    EXPECT_EQ(sends(), (std::vector<Send>{{Key{65, kScan + 65, 0}},
                                          {Key{65, kScan + 65, 0x0002}},
                                          {Key{188, kScan + 188, 0}},
                                          {Key{13, kScan + 13, 0x0002}}}));
    EXPECT_EQ(log->calls.back(), "map_virtual_key(13, 0)");
}

TEST_F(Injector, OneCharacterWithoutVirtualKeyGoesAsUnicodeText) {
    injector.key_down("\u00E9");
    injector.key_up("\u00E9");
    injector.key_down("\u20AC");
    // Beyond 16 bits: the UTF-16 surrogate pair in one send.
    injector.key_down("\U0001F600");
    injector.key_up("\U0001F600");
    EXPECT_EQ(sends(), (std::vector<Send>{{Key{0, 0xE9, 0x0004}},
                                          {Key{0, 0xE9, 0x0006}},
                                          {Key{0, 0x20AC, 0x0004}},
                                          {Key{0, 0xD83D, 0x0004}, Key{0, 0xDE00, 0x0004}},
                                          {Key{0, 0xD83D, 0x0006}, Key{0, 0xDE00, 0x0006}}}));
}

TEST_F(Injector, KeysThatAreNeitherVirtualKeyNorOneCharacterSendNothing) {
    injector.key_down("Dead");
    injector.key_up("Unidentified");
    injector.key_down("");
    injector.key_down("e\u0301");   // two code points, though one letter on screen
    injector.key_down("\xC3");      // cut-off UTF-8
    injector.key_down("a", 70000);  // no virtual key fits 16 bits; cut down it would be another key
    EXPECT_TRUE(sends().empty());
}

TEST_F(Injector, SystemActionsAreKeySequencesOrTheLock) {
    injector.trigger_system_action("show_desktop");
    EXPECT_EQ(sends(), (std::vector<Send>{{Key{91, kScan + 91, 0}},
                                          {Key{68, kScan + 68, 0}},
                                          {Key{68, kScan + 68, 0x0002}},
                                          {Key{91, kScan + 91, 0x0002}}}));

    const std::vector<Send> ctrl_shift_esc{{Key{17, kScan + 17, 0}},      {Key{16, kScan + 16, 0}},
                                           {Key{27, kScan + 27, 0}},      {Key{27, kScan + 27, 0x0002}},
                                           {Key{16, kScan + 16, 0x0002}}, {Key{17, kScan + 17, 0x0002}}};
    injector.trigger_system_action("task_manager");
    EXPECT_EQ(sends(), ctrl_shift_esc);
    injector.trigger_system_action("ctrl_alt_del");
    EXPECT_EQ(sends(), ctrl_shift_esc);

    log->calls.clear();
    injector.trigger_system_action("reboot");
    injector.trigger_system_action("");
    injector.trigger_system_action("Lock");
    EXPECT_TRUE(sends().empty());
    EXPECT_TRUE(log->calls.empty());

    testing::LogCapture captured;
    injector.trigger_system_action("lock");
    EXPECT_EQ(log->calls, (std::vector<std::string>{"lock_workstation"}));
    EXPECT_TRUE(sends().empty());
    EXPECT_TRUE(captured.lines().empty());

    log->lock_succeeds = false;
    injector.trigger_system_action("lock");
    EXPECT_TRUE(captured.has("[WARNING] Could not lock the workstation"));
}

}  // namespace
}  // namespace quillfen
