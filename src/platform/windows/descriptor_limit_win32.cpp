#include "platform/descriptor_limit.hpp"

namespace quillfen {

// Windows sockets are kernel handles without a per-process descriptor limit to raise.
void raise_descriptor_limit() {}

}  // namespace quillfen
