#include "platform/linux/input_sink_xtest.hpp"
#include "platform/linux/session_lock_loginctl.hpp"

#include "base/log.hpp"

namespace quillfen {
namespace {

// Stands in when there is no display: inserts nothing, and still locks the session, which
// needs no display.
class DesktoplessInputSink final : public InputSink {
public:
    void move_pointer(int, int) override {}
    void press_button(MouseButton, bool) override {}
    void turn_wheel(WheelAxis, double) override {}
    void press_key(std::uint16_t, bool) override {}
    void type_character(char32_t, bool) override {}
    bool lock_session() override { return start_session_lock(); }
};

}  // namespace

std::unique_ptr<InputSink> make_input_sink() {
    if (auto sink = open_input_sink_xtest(nullptr)) return sink;
    Logger("InputSink").warning("No X display with the XTEST extension: remote input will be ignored");
    return std::make_unique<DesktoplessInputSink>();
}

}  // namespace quillfen
