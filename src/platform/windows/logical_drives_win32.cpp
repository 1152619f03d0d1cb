/*
 * Supplies a reader that asks Windows for the drive mask afresh each call.
 */
#include "platform/logical_drives.hpp"

#include <windows.h>

namespace quillfen {

LogicalDriveMask logical_drive_mask_reader() {
    return [] { return static_cast<std::uint32_t>(GetLogicalDrives()); };
}

}  // namespace quillfen
