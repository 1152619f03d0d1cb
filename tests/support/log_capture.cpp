/*
 * Installs a log sink for the lifetime of a capture object and searches what it stored. The sink
 * appends under the mutex, and both searches work on the copy that lines() takes under that same
 * mutex, so logging threads wait only for the copy.
 */
#include "support/log_capture.hpp"

#include "base/log.hpp"

#include <algorithm>

namespace quillfen::testing {

LogCapture::LogCapture() {
    set_log_sink([this](LogLevel, std::string_view line) {
        const std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    });
}

LogCapture::~LogCapture() { set_log_sink({}); }

std::vector<std::string> LogCapture::lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
}

bool LogCapture::has(std::string_view level_and_message) const {
    // The leading space anchors the level: "12:00 [INFO] done" matches "[INFO] done", while a line
    // holding nothing before the bracket does not.
    std::string suffix = " ";
    suffix += level_and_message;
    const auto all = lines();
    return std::any_of(all.begin(), all.end(), [&](const std::string& line) { return line.ends_with(suffix); });
}

bool LogCapture::mentions(std::string_view text) const {
    const auto all = lines();
    return std::any_of(all.begin(), all.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

}  // namespace quillfen::testing
