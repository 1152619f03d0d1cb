#include "network/host_session/input_commands.hpp"
#include "support/recording_input_sink.hpp"

#include <gtest/gtest.h>

namespace quillfen {
namespace {

using testing::InputLog;
using testing::RecordingInputSink;

class InputCommandsTest : public ::testing::Test {
protected:
    std::shared_ptr<InputLog> log_ = std::make_shared<InputLog>();
    InputInjector injector_{std::make_unique<RecordingInputSink>(log_), [](std::chrono::milliseconds) {}};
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
    EXPECT_TRUE(log_->sends.empty());
}

struct WellFormedCase {
    const char* name;
    MessageType type;
    Json data;
    std::vector<std::uint32_t> flags;  // dwFlags (mouse) or wVk (keys) of each record, in order
    bool keyboard = false;
};

TEST_F(InputCommandsTest, AcceptedValuesReachTheInjector) {
    const std::vector<WellFormedCase> cases = {
        {"move defaults to the corner", MessageType::MOUSE_MOVE, Json::object(), {0xC001}},
        {"move with booleans", MessageType::MOUSE_MOVE, {{"x", true}, {"y", false}}, {0xC001}},
        {"click without position", MessageType::MOUSE_DOWN, {{"button", "right"}}, {0x0008}},
        {"click with one coordinate does not move", MessageType::MOUSE_UP, {{"x", 0.3}}, {0x0004}},
        {"click with both moves first", MessageType::MOUSE_DOWN, {{"x", 0.3}, {"y", 0.4}}, {0xC001, 0x0002}},
        {"wheel with whole-number text", MessageType::MOUSE_WHEEL, {{"deltaY", " -120 "}, {"deltaX", "+60"}},
         {0x0800, 0x1000}},
        {"key code wins over the key", MessageType::KEY_DOWN, {{"key", nullptr}, {"keyCode", 188}}, {188}, true},
        {"whole key code with a point", MessageType::KEY_DOWN, {{"key", "x"}, {"keyCode", 66.0}}, {66}, true},
        {"null, false, empty and negative codes mean none", MessageType::KEY_DOWN,
         {{"key", "a"}, {"keyCode", -3}}, {65}, true},
        {"empty key code text means none", MessageType::KEY_UP, {{"key", "a"}, {"keyCode", ""}}, {65}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_->sends.clear();
        ASSERT_NO_THROW(apply_input_command(c.type, c.data, injector_));
        std::vector<std::uint32_t> seen;
        for (const auto& send : log_->sends) {
            for (const INPUT& input : send) seen.push_back(c.keyboard ? input.ki.wVk : input.mi.dwFlags);
        }
        EXPECT_EQ(seen, c.flags);
    }
}

TEST_F(InputCommandsTest, WheelTextIsConvertedToItsNumber) {
    apply_input_command(MessageType::MOUSE_WHEEL, {{"deltaY", "-120"}}, injector_);
    ASSERT_EQ(log_->sends.size(), 1u);
    EXPECT_EQ(log_->sends[0][0].mi.mouseData, 0xFFFFFF88u);
}

}  // namespace
}  // namespace quillfen
