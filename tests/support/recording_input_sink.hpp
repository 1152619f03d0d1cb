#pragma once

#include "platform/input_sink.hpp"

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace quillfen::testing {

// What a RecordingInputSink was asked, shared with the test after the sink has been handed on.
struct InputLog {
    // Every call, in order, as "move 159,89", "button right down", "wheel vertical -0.5",
    // "key 65 up", "character U+1F600 down" or "lock".
    std::vector<std::string> calls;
    bool lock_succeeds = true;
};

// A desktop that records each call.
class RecordingInputSink final : public InputSink {
public:
    explicit RecordingInputSink(std::shared_ptr<InputLog> log) : log_(std::move(log)) {}

    void move_pointer(int x, int y) override {
        log_->calls.push_back("move " + std::to_string(x) + "," + std::to_string(y));
    }

    void press_button(MouseButton button, bool down) override {
        const char* name = button == MouseButton::left ? "left" : button == MouseButton::right ? "right" : "middle";
        log_->calls.push_back(std::string("button ") + name + (down ? " down" : " up"));
    }

    void turn_wheel(WheelAxis axis, double notches) override {
        std::ostringstream call;
        call.precision(12);
        call << "wheel " << (axis == WheelAxis::vertical ? "vertical " : "horizontal ") << notches;
        log_->calls.push_back(call.str());
    }

    void press_key(std::uint16_t virtual_key, bool down) override {
        log_->calls.push_back("key " + std::to_string(virtual_key) + (down ? " down" : " up"));
    }

    void type_character(char32_t code_point, bool down) override {
        char hex[16];
        std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(code_point));
        log_->calls.push_back(std::string("character ") + hex + (down ? " down" : " up"));
    }

    bool lock_session() override {
        log_->calls.emplace_back("lock");
        return log_->lock_succeeds;
    }

private:
    std::shared_ptr<InputLog> log_;
};

}  // namespace quillfen::testing
