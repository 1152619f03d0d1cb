#pragma once

#include <cstdint>
#include <functional>

namespace quillfen {

// Reads the system's drive letters as a bit mask, bit 0 for A (GetLogicalDrives).
using LogicalDriveMask = std::function<std::uint32_t()>;

// The reader of this system's drive letters; empty where the file system has one root and no
// drive letters.
LogicalDriveMask logical_drive_mask_reader();

}  // namespace quillfen
