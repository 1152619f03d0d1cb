#pragma once

#include "platform/input_sink.hpp"

#include <memory>
#include <string>
#include <vector>

namespace quillfen::testing {

// What a RecordingInputSink was asked, shared with the test after the sink has been handed on.
struct InputLog {
    std::vector<std::vector<INPUT>> sends;  // one entry per send_input call
    std::vector<std::string> calls;         // every other call, in order, such as "system_metrics(0)"
    bool lock_succeeds = true;
};

// A desktop that records each call. Its scan code for a virtual key is 0x100 + the key, so a
// record shows where its scan code came from; its screen is `width` x `height`.
class RecordingInputSink final : public InputSink {
public:
    explicit RecordingInputSink(std::shared_ptr<InputLog> log, int width = 1920, int height = 1080)
        : log_(std::move(log)), width_(width), height_(height) {}

    unsigned send_input(std::span<const INPUT> inputs) override {
        log_->sends.emplace_back(inputs.begin(), inputs.end());
        return static_cast<unsigned>(inputs.size());
    }

    std::uint32_t map_virtual_key(std::uint32_t code, std::uint32_t map_type) override {
        log_->calls.push_back("map_virtual_key(" + std::to_string(code) + ", " + std::to_string(map_type) + ")");
        return map_type == MAPVK_VK_TO_VSC ? 0x100 + code : 0;
    }

    int system_metrics(int index) override {
        log_->calls.push_back("system_metrics(" + std::to_string(index) + ")");
        if (index == SM_CXSCREEN) return width_;
        if (index == SM_CYSCREEN) return height_;
        return 0;
    }

    DpiAwareness set_dpi_awareness() override {
        log_->calls.emplace_back("set_dpi_awareness");
        return DpiAwareness::per_monitor;
    }

    bool lock_workstation() override {
        log_->calls.emplace_back("lock_workstation");
        return log_->lock_succeeds;
    }

private:
    std::shared_ptr<InputLog> log_;
    int width_;
    int height_;
};

}  // namespace quillfen::testing
