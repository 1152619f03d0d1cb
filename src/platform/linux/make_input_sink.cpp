#include "platform/linux/input_sink_xtest.hpp"
#include "platform/linux/session_lock_loginctl.hpp"

#include "base/log.hpp"

namespace quillfen {
namespace {

// Stands in when there is no display: answers like Windows calls that fail, and still locks
// the session, which needs no display.
class DesktoplessInputSink final : public InputSink {
public:
    unsigned send_input(std::span<const INPUT>) override { return 0; }
    std::uint32_t map_virtual_key(std::uint32_t, std::uint32_t) override { return 0; }
    int system_metrics(int) override { return 0; }
    DpiAwareness set_dpi_awareness() override { return DpiAwareness::unchanged; }
    bool lock_workstation() override { return start_session_lock(); }
};

}  // namespace

std::unique_ptr<InputSink> make_input_sink() {
    if (auto sink = open_input_sink_xtest(nullptr)) return sink;
    Logger("InputSink").warning("No X display with the XTEST extension: remote input will be ignored");
    return std::make_unique<DesktoplessInputSink>();
}

}  // namespace quillfen
