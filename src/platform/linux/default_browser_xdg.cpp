#include "platform/main_window.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace quillfen {
namespace {

// Starts argv[0] from PATH without a shell, its output left to ours; reaped on a thread of its
// own so that no zombie stays behind. False when it could not be started.
bool spawn_detached(const std::vector<std::string>& args) {
    if (args.empty()) return false;
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return true;
}

// The first command of $BROWSER (a colon-separated list), split at white space; "%s" in an
// argument stands for the URL, which is appended when no argument holds it.
std::vector<std::string> browser_command(const char* browser, const std::string& url) {
    std::string first(browser);
    first = first.substr(0, first.find(':'));
    std::vector<std::string> args;
    std::istringstream words(first);
    bool placed = false;
    for (std::string word; words >> word;) {
        if (const auto at = word.find("%s"); at != std::string::npos) {
            word.replace(at, 2, url);
            placed = true;
        }
        args.push_back(word);
    }
    if (!args.empty() && !placed) args.push_back(url);
    return args;
}

}  // namespace

bool open_in_default_browser(const std::string& url) {
    if (const char* browser = std::getenv("BROWSER"); browser && *browser) {
        if (spawn_detached(browser_command(browser, url))) return true;
    }
    return spawn_detached({"xdg-open", url});
}

}  // namespace quillfen
