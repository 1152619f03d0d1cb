#pragma once

#include <functional>

namespace quillfen {

// The black privacy screen as the host session drives it, so that the session can be tested
// without windows. An implementation may run its window on another thread.
class PrivacyControl {
public:
    virtual ~PrivacyControl() = default;

    // Shows the screen; nothing when it is shown already.
    virtual void enable() = 0;
    // Removes the screen; nothing when it is not shown.
    virtual void disable() = 0;
    // Switches the screen and returns whether it is now active.
    virtual bool toggle() = 0;
    virtual bool is_active() const = 0;

    // `listener` is called after each change of is_active(), on the thread that made it (also
    // a window thread: Escape, or a window that could not be made). It replaces the listener
    // before; an empty one removes it. Once this returns, the listener before is not running
    // and is never called again.
    virtual void set_on_change(std::function<void()> listener) = 0;
};

}  // namespace quillfen
