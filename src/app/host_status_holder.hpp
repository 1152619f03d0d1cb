#pragma once

#include "base/log.hpp"

#include <mutex>
#include <string>

namespace quillfen {

// One status report of the host engine: the word and its text for the user.
struct HostStatusReport {
    std::string status;
    std::string text;
};

// The engine's last status report, written on the engine thread through the status callback
// and read by the web server's thread. One lock guards the pair, so a reader never sees the
// word of one report with the text of another.
class HostStatusHolder {
public:
    // The engine's status callback: keeps the report and logs "Host status: {status} - {text}".
    void on_host_status_change(const std::string& status, const std::string& text);

    // "connecting" with "Initializing host engine..." until the engine first reports.
    HostStatusReport current() const;

private:
    mutable std::mutex mutex_;
    HostStatusReport report_{"connecting", "Initializing host engine..."};
    Logger log_{"Quillfen"};
};

}  // namespace quillfen
