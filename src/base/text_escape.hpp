#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillfen {

// Whether a backslash is escaped too, which keeps the escaping reversible; text full of
// Windows paths reads better with its backslashes as they are.
enum class Backslash { escaped, kept };

// Control characters written as visible escapes ("\n", "\r", "\t", "\x1b", "\x7f"; a
// backslash as "\\" unless kept), so text from outside can never start a line of its own
// in a log.
std::string escape_control_characters(std::string_view text, Backslash backslash = Backslash::escaped);

// Client-supplied text as it may appear in a log line: escaped, and cut after `max_bytes`
// bytes of the original (at a character boundary) with "..." added.
std::string loggable(std::string_view text, std::size_t max_bytes = 64, Backslash backslash = Backslash::escaped);

}  // namespace quillfen
