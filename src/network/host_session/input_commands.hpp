#pragma once

#include "base/json.hpp"
#include "core/input_handler/input_injector.hpp"
#include "core/protocol/message_type.hpp"

#include <stdexcept>

namespace quillfen {

// A viewer's input packet whose values cannot be what the viewer page sends.
class MalformedInputError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Reads the packet's data as the viewer page writes it and hands the event to the injector.
// Throws MalformedInputError (and std::invalid_argument when `data` is not an object) before
// injecting anything when a value is unusable, since such a packet means a broken or hostile
// viewer: a coordinate that is no number, a wheel delta that is null or text without a whole
// number, a key code that is text, a list, an object or a fraction, a key that is no text.
void apply_input_command(MessageType type, const Json& data, InputInjector& injector);

}  // namespace quillfen
