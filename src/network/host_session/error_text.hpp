#pragma once

#include <boost/system/system_error.hpp>

#include <exception>
#include <string>

namespace quillfen {

// What a failed operation reports to the viewer: a system error's own message without the
// location text that boost::system adds to what().
inline std::string error_text(const std::exception& e) {
    if (const auto* system = dynamic_cast<const boost::system::system_error*>(&e)) return system->code().message();
    return e.what();
}

}  // namespace quillfen
