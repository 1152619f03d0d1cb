#pragma once

#include "platform/input_records.hpp"

#include <cstdint>
#include <memory>
#include <span>

namespace quillfen {

// Which call made the process DPI aware.
enum class DpiAwareness {
    per_monitor,  // SetProcessDpiAwareness(2) could be called
    system,       // only SetProcessDPIAware() was there
    unchanged,    // neither exists; nothing to do (also every platform without DPI scaling)
};

// The desktop's synthetic input, shaped by the Windows calls the injector makes. One sink is
// used from one thread at a time.
class InputSink {
public:
    virtual ~InputSink() = default;

    // SendInput: inserts the records into the desktop's input stream in order, as one
    // uninterrupted run; answers how many were inserted.
    virtual unsigned send_input(std::span<const INPUT> inputs) = 0;

    // MapVirtualKeyW: with MAPVK_VK_TO_VSC the scan code of a virtual key; 0 when it has none
    // (or for a translation the sink does not know).
    virtual std::uint32_t map_virtual_key(std::uint32_t code, std::uint32_t map_type) = 0;

    // GetSystemMetrics: SM_CXSCREEN and SM_CYSCREEN give the primary monitor's size in pixels;
    // 0 for what the sink cannot tell.
    virtual int system_metrics(int index) = 0;

    // Makes the whole process per-monitor DPI aware, or at least system DPI aware; never fails.
    virtual DpiAwareness set_dpi_awareness() = 0;

    // LockWorkStation: true when locking the session has been started (it completes on its own).
    virtual bool lock_workstation() = 0;
};

// The sink of this machine's desktop. Never nullptr: without a desktop to reach it answers like
// failing Windows calls (nothing inserted, sizes 0, no lock) and says so once in the log.
std::unique_ptr<InputSink> make_input_sink();

}  // namespace quillfen
