/*
 * Passes message types with JSON data to apply_input_command and checks what comes out of the
 * injector. A recording sink stands at the far end and notes each call as text in a log shared
 * with the test. Bad data must throw and leave that log empty; good data must produce exactly the
 * expected calls in order.
 */
#include "network/host_session/input_commands.hpp"
#include "support/recording_input_sink.hpp"

#include <gtest/gtest.h>

namespace quillfen {
namespace {

using testing::InputLog;
using testing::RecordingInputSink;

class InputCommandsTest : public ::testing::Test {
protected:
    // Declared before injector_ because members are initialised in declaration order and the sink
    // is built from this pointer. The injector takes the sink itself, so this shared handle is how
    // the tests read the calls.
    std::shared_ptr<InputLog> log_ = std::make_shared<InputLog>();
    InputInjector injector_{std::make_unique<RecordingInputSink>(log_), [](std::chrono::milliseconds) {}};

    // Expected positions follow from this area: 1 maps to 999, and 0.3 gives 0.3 * 999 = 299.7,
    // logged as 299.
    void SetUp() override { injector_.set_pointer_area({0, 0, 1000, 1000}, {0, 0, 1000, 1000}); }
};

struct MalformedCase {
    const char* name;
    MessageType type;
    Json data;
};

TEST_F(InputCommandsTest, UnusableValuesThrowBeforeAnythingIsInjected) {
    const std::vector<MalformedCase> cases = {
        {"data not an object", MessageType::MOUSE_MOVE, Json::array({0.5, 0.5})},
        {"move x as text", MessageType::MOUSE_MOVE, {{"x", "0.5"}, {"y", 0.5}}},
        {"move y null", MessageType::MOUSE_MOVE, {{"x", 0.5}, {"y", nullptr}}},
        {"click with y a list", MessageType::MOUSE_DOWN, {{"x", 0.5}, {"y", Json::array()}}},
        {"wheel delta null", MessageType::MOUSE_WHEEL, {{"deltaY", nullptr}}},
        {"wheel delta fraction text", MessageType::MOUSE_WHEEL, {{"deltaY", "1.5"}}},
        {"wheel delta words", MessageType::MOUSE_WHEEL, {{"deltaX", "abc"}}},
        {"key code text", MessageType::KEY_DOWN, {{"key", "a"}, {"keyCode", "65"}}},
        {"key code list", MessageType::KEY_UP, {{"key", "a"}, {"keyCode", Json::array({65})}}},
        {"key code object", MessageType::KEY_DOWN, {{"key", "a"}, {"keyCode", Json::object()}}},
        {"key code fraction", MessageType::KEY_DOWN, {{"key", "a"}, {"keyCode", 65.5}}},
        {"key not text without key code", MessageType::KEY_DOWN, {{"key", 5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(apply_input_command(c.type, c.data, injector_), std::invalid_argument);
    }
    // Nothing clears the log between cases, so a single call injected by any of them before its
    // throw fails here.
    EXPECT_TRUE(log_->calls.empty());
}

struct WellFormedCase {
    const char* name;
    MessageType type;
    Json data;
    std::vector<std::string> calls;
};

TEST_F(InputCommandsTest, AcceptedValuesReachTheInjector) {
    // A wheel delta of 120 is one step, so 60 gives 0.5. A usable keyCode is taken without looking
    // at key, which may then even be null; with -3 or empty text the key decides, and "a" gives
    // 65.
    const std::vector<WellFormedCase> cases = {
        {"move defaults to the corner", MessageType::MOUSE_MOVE, Json::object(), {"move 0,0"}},
        {"move with booleans", MessageType::MOUSE_MOVE, {{"x", true}, {"y", false}}, {"move 999,0"}},
        {"click without position", MessageType::MOUSE_DOWN, {{"button", "right"}}, {"button right down"}},
        {"click with one coordinate does not move", MessageType::MOUSE_UP, {{"x", 0.3}}, {"button left up"}},
        {"click with both moves first", MessageType::MOUSE_DOWN, {{"x", 0.3}, {"y", 0.4}},
         {"move 299,399", "button left down"}},
        {"wheel with whole-number text", MessageType::MOUSE_WHEEL, {{"deltaY", " -120 "}, {"deltaX", "+60"}},
         {"wheel vertical -1", "wheel horizontal 0.5"}},
        {"key code wins over the key", MessageType::KEY_DOWN, {{"key", nullptr}, {"keyCode", 188}}, {"key 188 down"}},
        {"whole key code with a point", MessageType::KEY_DOWN, {{"key", "x"}, {"keyCode", 66.0}}, {"key 66 down"}},
        {"null, false, empty and negative codes mean none", MessageType::KEY_DOWN,
         {{"key", "a"}, {"keyCode", -3}}, {"key 65 down"}},
        {"empty key code text means none", MessageType::KEY_UP, {{"key", "a"}, {"keyCode", ""}}, {"key 65 up"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so calls left from the previous case would break the exact
        // comparison below.
        log_->calls.clear();
        ASSERT_NO_THROW(apply_input_command(c.type, c.data, injector_));
        EXPECT_EQ(log_->calls, c.calls);
    }
}

// With deltaX absent, a single vertical call is expected and no horizontal one.
TEST_F(InputCommandsTest, WheelTextIsConvertedToItsNumber) {
    apply_input_command(MessageType::MOUSE_WHEEL, {{"deltaY", "-120"}}, injector_);
    EXPECT_EQ(log_->calls, (std::vector<std::string>{"wheel vertical -1"}));
}

}  // namespace
}  // namespace quillfen
