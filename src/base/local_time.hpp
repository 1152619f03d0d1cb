#pragma once

#include <ctime>
#include <string>

namespace quillfen {

// `when` in the local time zone, formatted with strftime's `format` (e.g. "%Y-%m-%d %H:%M:%S").
std::string format_local_time(std::time_t when, const char* format);

}  // namespace quillfen
