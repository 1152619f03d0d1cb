// The injector against a recording desktop: the exact calls of every operation.
#include "core/input_handler/js_keys.hpp"
#include "core/input_handler/input_injector.hpp"

#include "support/log_capture.hpp"
#include "support/recording_input_sink.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <stdexcept>
#include <utility>

namespace quillfen {
namespace {

using testing::InputLog;
using testing::RecordingInputSink;
using Calls = std::vector<std::string>;

// The injector owns the sink, but the log is shared with it, so a test can still read the calls
// afterwards. Declaration order matters: log and pauses_after must exist before injector, whose
// initializer and pause callback use them.
class Injector : public ::testing::Test {
protected:
    std::shared_ptr<InputLog> log = std::make_shared<InputLog>();
    std::vector<std::size_t> pauses_after;  // how many calls had been made at each pause
    // This callback stands in for a real wait: it checks the length and notes the log size. That
    // size counts from the last calls(), which empties the log.
    InputInjector injector{std::make_unique<RecordingInputSink>(log), [this](std::chrono::milliseconds duration) {
                               EXPECT_EQ(duration, std::chrono::milliseconds(50));
                               pauses_after.push_back(log->calls.size());
                           }};

    // Every call since the last time.
    Calls calls() { return std::exchange(log->calls, {}); }
};

TEST(InjectorStart, NeedsASinkAndAsksItNothing) {
    auto log = std::make_shared<InputLog>();
    const InputInjector injector(std::make_unique<RecordingInputSink>(log));
    EXPECT_TRUE(log->calls.empty());
    EXPECT_THROW(InputInjector(nullptr), std::invalid_argument);
}

TEST_F(Injector, TheCapturedMonitorElseTheWholeDesktopIsWhereFractionsPoint) {
    // Without an area the pointer stays; the button still goes.
    injector.mouse_move(0.5, 0.5);
    injector.mouse_down("left", 0.5, 0.5);
    EXPECT_EQ(calls(), (Calls{"button left down"}));

    // A 1280 x 1024 monitor left of a 1920 x 1080 one; the desktop spans both.
    const MonitorRect desktop{-1280, 0, 3200, 1080}, left{-1280, 0, 1280, 1024}, right{0, 0, 1920, 1080};
    // A fraction is multiplied by the size minus one, the remainder is dropped and the origin is
    // added. Here 0.5 * 1919 = 959.5 gives 959, and 0.5 * 1079 = 539.5 gives 539. On the left
    // monitor 1.0 gives -1280 + 1279 = -1.
    injector.set_pointer_area(right, desktop);
    injector.mouse_move(0.5, 0.5);
    injector.set_pointer_area(left, desktop);
    injector.mouse_move(1.0, 1.0);  // the last pixel of the left monitor, not the first of the right
    // An empty captured monitor falls back to the desktop rectangle: 0.5 * 3199 = 1599.5, and from
    // -1280 that lands on 319.
    injector.set_pointer_area({}, desktop);
    injector.mouse_move(0.5, 1.0);
    EXPECT_EQ(calls(), (Calls{"move 959,539", "move -1,1023", "move 319,1079"}));

    // With both rectangles empty the earlier area is forgotten too, so moves are dropped again.
    injector.set_pointer_area({}, {});
    injector.mouse_move(0.5, 0.5);
    EXPECT_TRUE(calls().empty());
}

// The button is Json because it may be a name or a number; pressed is the name the recording sink
// writes down.
struct ButtonCase {
    std::string name;
    Json button;
    std::string pressed;
};
// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const ButtonCase& c, std::ostream* out) { *out << c.name; }

class Buttons : public Injector, public ::testing::WithParamInterface<ButtonCase> {};

// The area is set, so a missing move call is due to the missing coordinates and not to a missing
// area.
TEST_P(Buttons, PressAndReleaseWithoutCoordinatesAreOneCallEach) {
    const ButtonCase& c = GetParam();
    injector.set_pointer_area({0, 0, 1920, 1080}, {0, 0, 1920, 1080});
    injector.mouse_down(c.button);
    injector.mouse_up(c.button);
    EXPECT_EQ(calls(), (Calls{"button " + c.pressed + " down", "button " + c.pressed + " up"}));
}

// Numbers count by value, so 2 and 2.0 are both right and true equals 1, the middle button. Text
// is matched as a name and not converted: "2" is not right. Whatever is not recognised, null
// included, falls back to left.
INSTANTIATE_TEST_SUITE_P(Cases, Buttons,
                         ::testing::Values(ButtonCase{"Left", "left", "left"}, ButtonCase{"Right", "right", "right"},
                                           ButtonCase{"Two", 2, "right"}, ButtonCase{"TwoPointZero", 2.0, "right"},
                                           ButtonCase{"Middle", "middle", "middle"}, ButtonCase{"One", 1, "middle"},
                                           ButtonCase{"TrueIsOne", true, "middle"}, ButtonCase{"Zero", 0, "left"},
                                           ButtonCase{"Three", 3, "left"}, ButtonCase{"TextTwo", "2", "left"},
                                           ButtonCase{"OtherName", "back", "left"},
                                           ButtonCase{"Null", nullptr, "left"}),
                         [](const auto& test_info) { return test_info.param.name; });

TEST_F(Injector, AButtonWithBothCoordinatesMovesFirstAndWithOneOnlyDoesNot) {
    injector.set_pointer_area({0, 0, 1920, 1080}, {0, 0, 1920, 1080});
    // 0.1 * 1919 = 191.9 gives 191 and 0.2 * 1079 = 215.8 gives 215. The move has to come before
    // the press, or the click would land at the old position. In the next call the lone x is
    // ignored.
    injector.mouse_down(2, 0.1, 0.2);
    injector.mouse_up("left", 0.5, std::nullopt);
    EXPECT_EQ(calls(), (Calls{"move 191,215", "button right down", "button left up"}));
}

TEST_F(Injector, DoubleClickIsTwoClicksAroundA50MillisecondPause) {
    injector.set_pointer_area({0, 0, 1920, 1080}, {0, 0, 1920, 1080});
    injector.mouse_dblclick("right", 0.5, 0.5);
    EXPECT_EQ(calls(), (Calls{"move 959,539", "button right down", "move 959,539", "button right up",
                              "move 959,539", "button right down", "move 959,539", "button right up"}));
    // The pause falls after the first move, down, move, up, which is four calls. Without
    // coordinates a click is two calls, so the next double click adds a 2 to the same list.
    EXPECT_EQ(pauses_after, (std::vector<std::size_t>{4}));

    injector.mouse_dblclick();
    EXPECT_EQ(calls(), (Calls{"button left down", "button left up", "button left down", "button left up"}));
    EXPECT_EQ(pauses_after, (std::vector<std::size_t>{4, 2}));
}

TEST_F(Injector, WheelDeltasInWhole120thsBecomeNotchesOneCallPerAxis) {
    injector.mouse_wheel(-120);
    EXPECT_EQ(calls(), (Calls{"wheel vertical -1"}));

    // 240 / 120 = 2 and -60 / 120 = -0.5. The vertical axis is sent before the horizontal one.
    injector.mouse_wheel(240, -60);
    EXPECT_EQ(calls(), (Calls{"wheel vertical 2", "wheel horizontal -0.5"}));

    // Parts of a 120th are dropped toward zero; a turn of less than one is still a turn.
    injector.mouse_wheel(0, 33.9);
    // The delta is cut to a whole number before the division: 33.9 becomes 33 / 120 = 0.275 and
    // -53.7 becomes -53 / 120. Whether to send is decided on the uncut delta, so 0.5 still sends a
    // turn of 0 while an exact 0 sends nothing for its axis.
    injector.mouse_wheel(-53.7, 0);
    injector.mouse_wheel(0.5);
    injector.mouse_wheel(0, 0);
    EXPECT_EQ(calls(), (Calls{"wheel horizontal 0.275", "wheel vertical -0.441666666667", "wheel vertical 0"}));

    // A delta too large for 32 bits stops at the largest turn rather than wrapping around.
    injector.mouse_wheel(1e15, -1e15);
    // The limits are those of a signed 32-bit integer, 2147483647 / 120 and -2147483648 / 120,
    // which is why the two results differ in the last digits.
    EXPECT_EQ(calls(), (Calls{"wheel vertical 17895697.0583", "wheel horizontal -17895697.0667"}));
}

// A vk_code of 0 means that no code was given, and an expected vk of 0 means that no virtual key
// was found.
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

// The code is 0 throughout, so the name decides. Shift and ShiftRight share 16, whereas MetaLeft
// and MetaRight differ. Function keys count up from F1 at 112, so F7 is 112 + 6 = 118.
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

// A single character is upper-cased first and must then be an ASCII letter or digit: "a" becomes
// 65, and dotless i becomes I. An accented letter stays outside ASCII and gives 0. Names are
// case-sensitive, so "f1" is not F1, and two letters are not a character.
INSTANTIATE_TEST_SUITE_P(
    Characters, ResolveVk,
    ::testing::Values(ResolveCase{"a", 0, 65}, ResolveCase{"A", 0, 65}, ResolveCase{"z", 0, 90},
                      ResolveCase{"1", 0, 49}, ResolveCase{"0", 0, 48}, ResolveCase{"9", 0, 57},
                      ResolveCase{"\u0131", 0, 'I'}, ResolveCase{"\u017F", 0, 'S'},  // dotless i, long s
                      ResolveCase{"\u00E9", 0, 0}, ResolveCase{"\u00DF", 0, 0}, ResolveCase{";", 0, 0},
                      ResolveCase{"f1", 0, 0}, ResolveCase{"Unidentified", 0, 0}, ResolveCase{"", 0, 0},
                      ResolveCase{"ab", 0, 0}));

// A positive code wins over the name, so "Enter" with 65 gives 65. A negative one is ignored and
// "a" is looked up instead. 300 comes back unchanged, as no range check happens at this stage.
INSTANTIATE_TEST_SUITE_P(KeyCodes, ResolveVk,
                         ::testing::Values(ResolveCase{"x", 188, 188}, ResolveCase{"Enter", 65, 65},
                                           ResolveCase{"\u00E9", 222, 222}, ResolveCase{"a", -5, 65},
                                           ResolveCase{"Unidentified", 300, 300}));

TEST_F(Injector, VirtualKeysGoByCodeAndKeyUpReleasesThem) {
    injector.key_down("a");
    injector.key_up("a");
    // The code alone is enough here, even with an unknown name; the next call has code 0 and falls
    // back to the name, giving 13.
    injector.key_down("whatever", 188);
    injector.key_up("Enter", 0);
    EXPECT_EQ(calls(), (Calls{"key 65 down", "key 65 up", "key 188 down", "key 13 up"}));
}

TEST_F(Injector, OneCharacterWithoutVirtualKeyGoesAsText) {
    // This resolves to virtual key 0, as in the Characters cases, and that is what sends it down
    // the text path. The release takes the same path as the press.
    injector.key_down("\u00E9");
    injector.key_up("\u00E9");
    injector.key_down("\u20AC");
    // Beyond 16 bits the character is still one call; each desktop splits it as it needs.
    injector.key_down("\U0001F600");
    injector.key_up("\U0001F600");
    EXPECT_EQ(calls(), (Calls{"character U+00E9 down", "character U+00E9 up", "character U+20AC down",
                              "character U+1F600 down", "character U+1F600 up"}));
}

TEST_F(Injector, KeysThatAreNeitherVirtualKeyNorOneCharacterSendNothing) {
    injector.key_down("Dead");
    injector.key_up("Unidentified");
    injector.key_down("");
    injector.key_down("e\u0301");   // two code points, though one letter on screen
    injector.key_down("\xC3");      // cut-off UTF-8
    // The code takes precedence even when it is unusable: there is no retry as key 65 or as the
    // text "a". Cut to 16 bits, 70000 would be 70000 - 65536 = 4464.
    injector.key_down("a", 70000);  // no virtual key fits 16 bits; cut down it would be another key
    EXPECT_TRUE(calls().empty());
}

TEST_F(Injector, SystemActionsAreKeySequencesOrTheLock) {
    // Keys are released in the reverse order of pressing, so the modifiers are held for the whole
    // time the last key is down and none stays stuck.
    injector.trigger_system_action("show_desktop");
    EXPECT_EQ(calls(), (Calls{"key 91 down", "key 68 down", "key 68 up", "key 91 up"}));

    const Calls ctrl_shift_esc{"key 17 down", "key 16 down", "key 27 down", "key 27 up", "key 16 up", "key 17 up"};
    injector.trigger_system_action("task_manager");
    EXPECT_EQ(calls(), ctrl_shift_esc);
    // This action sends the same sequence as task_manager.
    injector.trigger_system_action("ctrl_alt_del");
    EXPECT_EQ(calls(), ctrl_shift_esc);

    // Unknown, empty and differently cased names are ignored without an exception; "Lock" does not
    // match "lock".
    injector.trigger_system_action("reboot");
    injector.trigger_system_action("");
    injector.trigger_system_action("Lock");
    EXPECT_TRUE(calls().empty());

    testing::LogCapture captured;
    injector.trigger_system_action("lock");
    EXPECT_EQ(calls(), (Calls{"lock"}));
    EXPECT_TRUE(captured.lines().empty());

    // A refused lock is reported as a warning in the log and does not throw. The capture is still
    // active from the successful lock above, which had to log nothing.
    log->lock_succeeds = false;
    injector.trigger_system_action("lock");
    EXPECT_TRUE(captured.has("[WARNING] Could not lock the workstation"));
}

}  // namespace
}  // namespace quillfen
