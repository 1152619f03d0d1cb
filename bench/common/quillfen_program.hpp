#pragma once

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

#include <sys/types.h>

#include <memory>
#include <string>

namespace quillfen::bench {

// What a viewer names to pair with the host.
struct Credentials {
    std::string partner_id;  // digits only
    std::string password;
};

// The real quillfen program in a fresh home whose settings point it at its own embedded relay
// (ws://127.0.0.1:8765), on the X display `display_name`. It binds the program's fixed ports.
class QuillfenProgram {
public:
    // Without its window the program runs as on a machine without a desktop (its page goes to a
    // browser that does nothing), so nothing of its own covers the screen it streams.
    enum class Window { shown, none };

    QuillfenProgram(const std::string& program_path, const std::string& display_name, Window window = Window::shown);
    ~QuillfenProgram();
    QuillfenProgram(const QuillfenProgram&) = delete;
    QuillfenProgram& operator=(const QuillfenProgram&) = delete;

    // The Partner ID and password from the program's console report. Throws when none comes
    // within 20 seconds.
    Credentials read_credentials();

    pid_t pid() const { return program_->pid(); }

private:
    testing::TempDir home_;
    std::unique_ptr<testing::ChildProcess> program_;
};

}  // namespace quillfen::bench
