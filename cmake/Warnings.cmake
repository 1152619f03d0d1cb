# Warnings for our own targets only; third-party headers come in as system headers.
# GCC 12 counts members left out of a designated initializer as missing, which is the point
# of designating the ones that differ from their defaults.
add_library(quillfen_warnings INTERFACE)
target_compile_options(quillfen_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                                   -Wno-missing-field-initializers)
