#include "platform/console_interrupt.hpp"

#include <windows.h>

#include <atomic>

namespace quillfen {
namespace {

std::atomic<bool> interrupted{false};

BOOL WINAPI note_interrupt(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    interrupted = true;
    // Closing the console ends the process once this returns; give the waiting loop its turn.
    if (event == CTRL_CLOSE_EVENT) Sleep(1500);
    return TRUE;
}

}  // namespace

ConsoleInterrupt::ConsoleInterrupt() {
    interrupted = false;
    SetConsoleCtrlHandler(note_interrupt, TRUE);
}

void ConsoleInterrupt::wait() {
    while (!interrupted.load()) Sleep(1000);
}

}  // namespace quillfen
