#include "platform/main_window.hpp"

#include "platform/windows/wide_text.hpp"

#include <windows.h>
#include <shellapi.h>

namespace quillfen {

// The native page window needs the WebView2 runtime and its SDK, which this build does not
// carry; start-up then opens the page in the default browser instead.
std::optional<std::string> run_main_window(const MainWindowSpec&) { return "WebView2 runtime is not available"; }

bool open_in_default_browser(const std::string& url) {
    // Only web addresses: ShellExecute would also run a program or open a file.
    if (!url.starts_with("http://") && !url.starts_with("https://")) return false;
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;  // ShellExecute's success values are above 32
}

}  // namespace quillfen
