# Cross build for 64-bit Windows with Debian's mingw-w64. The -posix compilers: the win32
# threading model has no std::mutex or std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(QUILLFEN_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUILLFEN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILLFEN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILLFEN_MINGW_PREFIX}-windres)
set(CMAKE_AR ${QUILLFEN_MINGW_PREFIX}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QUILLFEN_MINGW_PREFIX}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${QUILLFEN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything linked in: a dynamic libstdc++/libwinpthread would need DLLs beside the .exe,
# and without them Wine ends the program silently with code 53.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
