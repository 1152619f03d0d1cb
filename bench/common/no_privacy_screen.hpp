#pragma once

#include "core/privacy_screen/privacy_control.hpp"

#include <functional>

namespace quillfen::bench {

// Nobody sees a privacy screen in a benchmark's host.
class NoPrivacyScreen final : public PrivacyControl {
public:
    void enable() override {}
    void disable() override {}
    bool toggle() override { return false; }
    bool is_active() const override { return false; }
    void set_on_change(std::function<void()>) override {}
};

}  // namespace quillfen::bench
