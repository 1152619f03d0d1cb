/*
 * Runs the program as a child process in a temporary home and learns its credentials by matching
 * the lines it prints. The settings file has to be in place before the child starts, since HOME
 * leads the program to it. Destruction asks the child to end and forces it only after a wait.
 */
#include "common/quillfen_program.hpp"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>

namespace quillfen::bench {

using namespace std::chrono_literals;

QuillfenProgram::QuillfenProgram(const std::string& program_path, const std::string& display_name, Window window) {
    std::filesystem::create_directories(home_.path() / ".quillfen");
    // The unnamed stream is closed at the end of this statement, so the settings are on disk
    // before the child is started below.
    std::ofstream(home_.path() / ".quillfen" / "config.json")
        << R"({"relay_mode": "local", "relay_url": "ws://127.0.0.1:8765"})";
    testing::ChildProcess::Options options;
    options.environment = {"HOME=" + home_.path().string(), "DISPLAY=" + display_name};
    if (window == Window::none) {
        // GTK finds no Wayland display and gives up, while the X services still use DISPLAY.
        options.environment.push_back("GDK_BACKEND=wayland");
        options.environment.push_back("WAYLAND_DISPLAY=quillfen-bench-none");
        options.environment.push_back("BROWSER=true");
    }
    options.merge_stdout = true;
    program_ = std::make_unique<testing::ChildProcess>(program_path, std::vector<std::string>{}, options);
}

QuillfenProgram::~QuillfenProgram() {
    program_->send_signal(SIGINT);  // as Ctrl+C would, so it leaves the relay in order
    if (!program_->wait(10s)) program_->stop();
}

Credentials QuillfenProgram::read_credentials() {
    static const std::regex id_line(R"(^\[\+\] Your Partner ID : (\d{3}) (\d{3}) (\d{3})$)");
    static const std::regex password_line(R"(^\[\+\] Your Password   : (.+)$)");
    Credentials credentials;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The password ends the loop, so the Partner ID must have been printed before it; otherwise
    // the check below throws.
    while (credentials.password.empty() && std::chrono::steady_clock::now() < deadline) {
        // Waiting at most a second at a time lets the deadline be checked even while the program
        // prints nothing.
        const auto line = program_->read_line(1s);
        if (!line) continue;
        std::smatch match;
        // The three groups are joined without their spaces: "123 456 789" becomes "123456789".
        if (std::regex_match(*line, match, id_line)) credentials.partner_id = match.str(1) + match.str(2) + match.str(3);
        if (std::regex_match(*line, match, password_line)) credentials.password = match.str(1);
    }
    if (credentials.partner_id.empty() || credentials.password.empty()) {
        throw std::runtime_error("quillfen printed no Partner ID and password");
    }
    return credentials;
}

}  // namespace quillfen::bench
