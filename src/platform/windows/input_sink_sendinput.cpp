/*
 * Plays pointer, button, wheel, key and text input into the Windows session through SendInput.
 * Each call builds its records and passes them on at once, so the sink keeps no state, and a held
 * key or button stays down until the caller sends its release.
 */
#include "platform/input_sink.hpp"

#include "platform/windows/dpi_awareness.hpp"
#include "platform/windows/input_records.hpp"

#include <windows.h>

#include <vector>

namespace quillfen {
namespace {

class SendInputSink final : public InputSink {
public:
    // Read at every move: monitors come and go while the program runs.
    void move_pointer(int x, int y) override {
        const MonitorRect desktop{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                                  GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
        // pointer_record divides by these lengths, so a desktop without pixels drops the move.
        if (desktop.width <= 0 || desktop.height <= 0) return;
        send({pointer_record(x, y, desktop)});
    }

    void press_button(MouseButton button, bool down) override { send({button_record(button, down)}); }

    void turn_wheel(WheelAxis axis, double notches) override { send({wheel_record(axis, notches)}); }

    void press_key(std::uint16_t virtual_key, bool down) override { send({key_record(virtual_key, down)}); }

    // A surrogate pair goes in one call, so nothing can come between its halves.
    void type_character(char32_t code_point, bool down) override { send(character_records(code_point, down)); }

    bool lock_session() override { return LockWorkStation() != FALSE; }

private:
    static void send(std::vector<INPUT> records) {
        // character_records gives no records for an invalid code point; that is not an error here.
        if (records.empty()) return;
        SendInput(static_cast<UINT>(records.size()), records.data(), sizeof(INPUT));
    }
};

}  // namespace

std::unique_ptr<InputSink> make_input_sink() {
    // Must come before any move: it keeps Windows from giving scaled desktop sizes, which would
    // not match real pixels.
    make_process_dpi_aware();
    return std::make_unique<SendInputSink>();
}

}  // namespace quillfen
