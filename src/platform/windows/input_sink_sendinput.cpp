#include "platform/input_sink.hpp"

#include <windows.h>

#include <climits>

namespace quillfen {
namespace {

class SendInputSink final : public InputSink {
public:
    unsigned send_input(std::span<const INPUT> inputs) override {
        if (inputs.empty() || inputs.size() > INT_MAX) return 0;
        // SendInput only reads the records, whatever its signature says.
        return SendInput(static_cast<UINT>(inputs.size()), const_cast<INPUT*>(inputs.data()), sizeof(INPUT));
    }

    std::uint32_t map_virtual_key(std::uint32_t code, std::uint32_t map_type) override {
        return MapVirtualKeyW(code, map_type);
    }

    int system_metrics(int index) override { return GetSystemMetrics(index); }

    DpiAwareness set_dpi_awareness() override {
        // shcore (Windows 8.1 on) is looked up at run time, so older systems still start.
        using SetProcessDpiAwarenessFn = HRESULT(WINAPI*)(int);
        if (const HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
            const auto set_awareness =
                reinterpret_cast<SetProcessDpiAwarenessFn>(reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
            if (set_awareness) {
                set_awareness(2);  // per monitor; a refusal (already set) changes nothing we rely on
                return DpiAwareness::per_monitor;
            }
        }
        using SetProcessDpiAwareFn = BOOL(WINAPI*)();
        const auto set_aware = reinterpret_cast<SetProcessDpiAwareFn>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDPIAware")));
        if (set_aware) {
            set_aware();
            return DpiAwareness::system;
        }
        return DpiAwareness::unchanged;
    }

    bool lock_workstation() override { return LockWorkStation() != FALSE; }
};

}  // namespace

std::unique_ptr<InputSink> make_input_sink() { return std::make_unique<SendInputSink>(); }

}  // namespace quillfen
