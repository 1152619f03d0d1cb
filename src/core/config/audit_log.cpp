/*
 * Writes timestamped lines to a log file and reads its tail back. An append builds the complete
 * line first and hands it over in one call, and an exception on the way ends in the report
 * callback.
 */
#include "core/config/audit_log.hpp"

#include "base/json.hpp"
#include "base/local_time.hpp"
#include "base/text_escape.hpp"
#include "core/config/text_file.hpp"
#include "platform/private_files.hpp"

#include <ctime>
#include <fstream>

namespace quillfen {
namespace {

// "[2024-03-05 09:07:02] message", local time.
std::string audit_line(std::string_view message) {
    std::string line = format_local_time(std::time(nullptr), "[%Y-%m-%d %H:%M:%S] ");
    line += loggable(message, AuditLog::MAX_MESSAGE_BYTES, Backslash::kept);
    line += LINE_END;
    return line;
}

}  // namespace

AuditLog::AuditLog(std::filesystem::path path, ErrorReport report)
    : path_(std::move(path)), report_(std::move(report)) {}

void AuditLog::append(std::string_view message) {
    try {
        if (path_.has_parent_path()) create_private_directory(path_.parent_path());
        append_to_private_file(path_, audit_line(message));
    } catch (const std::exception& error) {
        report_(std::string("[Audit] Error writing audit log: ") + error.what());
    }
}

std::vector<std::string> AuditLog::last_lines(std::size_t limit) const {
    std::error_code error;
    if (!std::filesystem::exists(path_, error) && !error) return {"No session audit logs recorded yet."};
    std::ifstream in(path_, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(trim(line));
    // A file that could not be opened never reaches its end, so the missing eof flag catches that
    // case as well as a read that broke off.
    if (!in.eof() || in.bad()) return {};
    // With 60 lines and a limit of 50, the oldest 10 go. The size check keeps the subtraction from
    // reaching before the first line.
    if (lines.size() > limit) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(limit));
    return lines;
}

}  // namespace quillfen
