#pragma once

#include "base/error_report.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen {

// The session audit log: a text file to which the host session appends one line per
// noteworthy remote action, "[2024-03-05 09:07:02] message" in local time. No operation
// raises: failures go to the error report or answer empty.
//
// It holds no lock of its own; its owner serialises the calls (AppConfig does so under the
// store's lock, so audit lines never interleave with a save).
class AuditLog {
public:
    // Messages carry text from the viewer (paths, modes, actions): each is cut after this
    // many bytes, so one message cannot fill the disk.
    static constexpr std::size_t MAX_MESSAGE_BYTES = 4096;

    AuditLog(std::filesystem::path path, ErrorReport report);

    // Appends one line, creating the log's directory (private to the user) and the file when
    // missing; a failure reports "[Audit] Error writing audit log: {error}". Control
    // characters in the message are written as visible escapes ("\n", "\x1b"; backslashes,
    // common in Windows paths, stay as they are), so a message is always exactly one line and
    // cannot forge another.
    void append(std::string_view message);

    // The last `limit` lines, oldest first, trimmed. ["No session audit logs recorded yet."]
    // when there is no log; empty when it cannot be read.
    std::vector<std::string> last_lines(std::size_t limit) const;

private:
    std::filesystem::path path_;
    ErrorReport report_;
};

}  // namespace quillfen
