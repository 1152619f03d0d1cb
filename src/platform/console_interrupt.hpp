#pragma once

namespace quillfen {

// The console's Ctrl+C (or a request to terminate), caught instead of ending the process, so
// that the program can say goodbye and shut down in order.
class ConsoleInterrupt {
public:
    // From now on an interrupt is noted, not fatal.
    ConsoleInterrupt();
    ConsoleInterrupt(const ConsoleInterrupt&) = delete;
    ConsoleInterrupt& operator=(const ConsoleInterrupt&) = delete;

    // Sleeps in steps of one second until an interrupt has been noted.
    void wait();
};

}  // namespace quillfen
