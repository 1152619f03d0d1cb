#pragma once

namespace quillfen {

// A top-level window that this program's screen grabs leave out carries a property of this
// name (any type, any value). While such a window is shown its client owns the selection of
// the same name and keeps the root's subwindows redirected (Composite, automatic), so a
// grabber learns with one request whether to look beneath it, and finds every other window's
// pixels in its off-screen pixmap.
inline constexpr char kExcludeFromCaptureAtom[] = "_QUILLFEN_EXCLUDE_FROM_CAPTURE";

}  // namespace quillfen
