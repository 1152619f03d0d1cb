#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::testing {

// Collects every log line written while it exists, from any thread.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;

    // True when some line ends with "[LEVEL] message" exactly, e.g. "[INFO] Viewer disconnected".
    bool has(std::string_view level_and_message) const;

    // True when some line contains the text.
    bool mentions(std::string_view text) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace quillfen::testing
