/*
 * SIGINT and SIGTERM set a process-wide flag that wait() polls. The constructor clears the flag
 * before installing the handlers, so that a signal caught from then on is not wiped out.
 */
#include "platform/console_interrupt.hpp"

#include <csignal>
#include <chrono>
#include <thread>

namespace quillfen {
namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void note_interrupt(int) { interrupted = 1; }

}  // namespace

ConsoleInterrupt::ConsoleInterrupt() {
    interrupted = 0;
    struct sigaction action {};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void ConsoleInterrupt::wait() {
    while (!interrupted) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace quillfen
