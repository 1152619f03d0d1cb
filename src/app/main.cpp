// quillfen: the host program. It takes no options; its settings live in ~/.quillfen.
#include "app/base_dir.hpp"
#include "app/quillfen_program.hpp"
#include "platform/executable_path.hpp"

#include <cstdio>
#include <string_view>

// Locates the pages before anything starts. The exit code is 0 for help, 2 for another argument, 1
// when no page directory is found, and otherwise what run_quillfen returns.
int main(int argc, char** argv) {
    if (argc > 1) {
        const std::string_view arg = argv[1];
        // Only the first argument counts: "-h" prints the usage to standard output, any other word
        // prints it to standard error.
        const bool help = arg == "--help" || arg == "-h";
        std::fprintf(help ? stdout : stderr,
                     "usage: quillfen\n"
                     "Starts the Quillfen host: its relay on port 8765, its control page at http://127.0.0.1:7890,\n"
                     "and its window. Settings are kept in ~/.quillfen/config.json.\n");
        return help ? 0 : 2;
    }
    const auto executable = quillfen::executable_path();
    const auto base_dir = quillfen::find_base_dir(executable, QUILLFEN_SOURCE_DIR);
    if (!base_dir) {
        std::fprintf(stderr, "quillfen: cannot find its pages (src/ui/templates/index.html) for %s\n",
                     executable.string().c_str());
        return 1;
    }
    return quillfen::run_quillfen(*base_dir);
}
