/*
 * Supplies the Linux answer without querying the system: a value-initialised LogicalDriveMask.
 */
#include "platform/logical_drives.hpp"

namespace quillfen {

LogicalDriveMask logical_drive_mask_reader() { return {}; }

}  // namespace quillfen
