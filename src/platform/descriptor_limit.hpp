#pragma once

namespace quillfen {

// Raises the soft limit on open descriptors to the hard limit. Every connection is a
// descriptor, and the usual soft limit of 1024 would cap a relay (or a load test) there.
void raise_descriptor_limit();

}  // namespace quillfen
