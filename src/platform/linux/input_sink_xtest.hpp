#pragma once

#include "platform/input_sink.hpp"

#include <memory>

namespace quillfen {

// The sink for the X display `display_name` (such as ":1"), or for $DISPLAY when it is null,
// injecting through the XTEST extension. nullptr when the display cannot be opened or lacks
// XTEST.
std::unique_ptr<InputSink> open_input_sink_xtest(const char* display_name);

}  // namespace quillfen
