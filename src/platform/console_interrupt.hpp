#pragma once

namespace quillfen {

// Sleeps in steps of one second until the user interrupts the program from the console
// (Ctrl+C, or a request to terminate), then returns instead of letting the process die.
void wait_for_console_interrupt();

}  // namespace quillfen
