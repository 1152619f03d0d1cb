#include "base/local_time.hpp"

namespace quillfen {

std::string format_local_time(std::time_t when, const char* format) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &when);
#else
    localtime_r(&when, &local);
#endif
    char text[64];
    return {text, std::strftime(text, sizeof text, format, &local)};
}

}  // namespace quillfen
