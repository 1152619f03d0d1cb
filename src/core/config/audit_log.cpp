#include "core/config/app_config.hpp"
#include "core/config/text_file.hpp"
#include "platform/local_time.hpp"
#include "platform/private_files.hpp"

#include <ctime>
#include <fstream>

namespace quillfen {
namespace {

// "[2024-03-05 09:07:02] message", local time.
std::string audit_line(std::string_view message) {
    std::string line = format_local_time(std::time(nullptr), "[%Y-%m-%d %H:%M:%S] ");
    line += message;
    line += LINE_END;
    return line;
}

}  // namespace

void AppConfig::log_audit(std::string_view message) {
    std::scoped_lock lock(mutex_);
    if (!is_on(get("audit_logging", true))) return;
    try {
        create_private_directory(CONFIG_DIR);
        append_to_private_file(AUDIT_LOG_PATH, audit_line(message));
    } catch (const std::exception& error) {
        _report(std::string("[Audit] Error writing audit log: ") + error.what());
    }
}

std::vector<std::string> AppConfig::get_audit_logs(std::size_t limit) {
    std::scoped_lock lock(mutex_);
    std::error_code error;
    if (!std::filesystem::exists(AUDIT_LOG_PATH, error) && !error) return {"No session audit logs recorded yet."};
    std::ifstream in(AUDIT_LOG_PATH, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(trim(line));
    if (!in.eof() || in.bad()) return {};
    if (lines.size() > limit) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(limit));
    return lines;
}

}  // namespace quillfen
