# Warnings for our own targets only; third-party headers come in as system headers.
add_library(quillfen_warnings INTERFACE)
target_compile_options(quillfen_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
