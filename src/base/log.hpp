#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quillfen {

enum class LogLevel { info, warning, error };

// Receives each finished log line, without its line end.
using LogSink = std::function<void(LogLevel, std::string_view line)>;

// Replaces where log lines go (standard error by default); an empty sink restores that.
// Tests use it to read what a component logged.
void set_log_sink(LogSink sink);

// Formats one line: "2026-12-15 14:03:07,123 [INFO] message", local time.
std::string format_log_line(LogLevel level, std::string_view message);

// A named logger. The name identifies the component in code only; it never appears in the
// line. Safe to use from several threads: lines are written whole, one at a time.
class Logger {
public:
    explicit Logger(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }

    void info(std::string_view message) const { write(LogLevel::info, message); }
    void warning(std::string_view message) const { write(LogLevel::warning, message); }
    void error(std::string_view message) const { write(LogLevel::error, message); }

private:
    static void write(LogLevel level, std::string_view message);

    std::string name_;
};

}  // namespace quillfen
