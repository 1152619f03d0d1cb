#include "platform/windows/dpi_awareness.hpp"

#include <windows.h>

namespace quillfen {

DpiAwareness make_process_dpi_aware() {
    // shcore (Windows 8.1 on) is looked up at run time, so older systems still start.
    using SetProcessDpiAwarenessFn = HRESULT(WINAPI*)(int);
    if (const HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
        const auto set_awareness = reinterpret_cast<SetProcessDpiAwarenessFn>(
            reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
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

}  // namespace quillfen
