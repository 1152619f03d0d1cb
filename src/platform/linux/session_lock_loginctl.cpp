#include "platform/linux/session_lock_loginctl.hpp"

#include "base/log.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

extern char** environ;

namespace quillfen {
namespace {

const Logger logger("InputSink");

// Waits for the lock command beside the caller, so that a slow session manager never holds
// up input, and so that the finished command leaves no zombie behind.
void report_when_done(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) return;
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
        const std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                                  : "signal " + std::to_string(WTERMSIG(status));
        logger.warning("loginctl lock-session failed (" + how + ")");
    }).detach();
}

}  // namespace

bool start_session_lock() {
    char program[] = "loginctl";
    char command[] = "lock-session";
    char* argv[] = {program, command, nullptr};
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
    if (error != 0) {
        logger.warning(std::string("Could not start loginctl: ") + std::strerror(error));
        return false;
    }
    report_when_done(pid);
    return true;
}

}  // namespace quillfen
