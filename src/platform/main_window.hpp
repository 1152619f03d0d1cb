#pragma once

#include <optional>
#include <string>

namespace quillfen {

// The program's own window around its control page.
struct MainWindowSpec {
    std::string title;
    std::string url;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
};

// Shows the page at spec.url in a native, resizable window and runs the window system's loop
// on the calling thread until the window is closed (or the process is interrupted). nullopt
// once it has been closed; the reason, without showing anything, when no window could be made.
std::optional<std::string> run_main_window(const MainWindowSpec& spec);

// Opens `url` in the user's default browser without a shell; false when nothing could be
// started.
bool open_in_default_browser(const std::string& url);

}  // namespace quillfen
