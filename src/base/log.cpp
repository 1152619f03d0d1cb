#include "base/log.hpp"

#include "base/local_time.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace quillfen {
namespace {

std::mutex& sink_mutex() {
    static std::mutex m;
    return m;
}

LogSink& current_sink() {
    static LogSink sink;
    return sink;
}

std::string_view level_name(LogLevel level) {
    switch (level) {
        case LogLevel::info: return "INFO";
        case LogLevel::warning: return "WARNING";
        case LogLevel::error: return "ERROR";
    }
    return "INFO";
}

}  // namespace

void set_log_sink(LogSink sink) {
    std::lock_guard lock(sink_mutex());
    current_sink() = std::move(sink);
}

std::string format_log_line(LogLevel level, std::string_view message) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::string line = format_local_time(seconds, "%Y-%m-%d %H:%M:%S");
    char ms[8];
    std::snprintf(ms, sizeof ms, ",%03d", static_cast<int>(millis));
    line += ms;
    line += " [";
    line += level_name(level);
    line += "] ";
    line += message;
    return line;
}

void Logger::write(LogLevel level, std::string_view message) {
    std::string line = format_log_line(level, message);
    std::lock_guard lock(sink_mutex());
    if (const auto& sink = current_sink()) {
        sink(level, line);
        return;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    // Windows' C runtime buffers stderr when it is a pipe; a log line must not wait for more.
    std::fflush(stderr);
}

}  // namespace quillfen
