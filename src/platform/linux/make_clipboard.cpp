#include "platform/linux/clipboard_x11.hpp"

#include "base/log.hpp"

namespace quillfen {
namespace {

// Stands in when there is no display: nothing to read, write or watch.
class DesktoplessClipboard final : public Clipboard {
public:
    std::string get_text() override { return ""; }
    bool set_text(std::string_view) override { return false; }
    std::unique_ptr<ClipboardWatch> watch(std::size_t, TextCallback) override { return nullptr; }
};

}  // namespace

std::unique_ptr<Clipboard> make_clipboard() {
    if (auto clipboard = open_clipboard_x11(nullptr)) return clipboard;
    Logger("Clipboard").warning("No X display: clipboard text will be ignored");
    return std::make_unique<DesktoplessClipboard>();
}

}  // namespace quillfen
