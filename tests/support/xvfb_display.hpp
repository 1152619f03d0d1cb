#pragma once

#include "support/child_process.hpp"

#include <memory>
#include <string>
#include <vector>

namespace quillfen::testing {

// A private Xvfb server, started on the first free display number from :90 on and stopped
// (with its lock file and socket) when the object goes, or when the thread that made it
// ends. Needs no display of its own, so it works as root on a headless CI machine. Throws
// std::runtime_error when no server starts.
class XvfbDisplay {
public:
    struct Options {
        int width = 1920;
        int height = 1080;
        std::vector<std::string> extra_args;  // such as {"-extension", "MIT-SHM"}
    };

    XvfbDisplay() : XvfbDisplay(Options{}) {}
    explicit XvfbDisplay(const Options& options);
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // The display name for xcb_connect and $DISPLAY, such as ":90".
    const std::string& name() const { return name_; }

private:
    // The server once it reports itself ready on `number`, or nullptr when it gave up at once.
    std::unique_ptr<ChildProcess> try_start(int number, const Options& options);

    std::unique_ptr<ChildProcess> server_;
    std::string name_;
    std::string last_failure_;
};

}  // namespace quillfen::testing
