# The cross build for 64-bit Windows: the libraries made by scripts/build-windows-deps, all
# static, under one directory of links (include/, lib/), exposed as the same imported targets
# the Linux build finds on the system.
set(QUILLFEN_WINDOWS_DEPS "" CACHE PATH "The directory that scripts/build-windows-deps filled")
if(NOT IS_DIRECTORY "${QUILLFEN_WINDOWS_DEPS}/include" OR NOT IS_DIRECTORY "${QUILLFEN_WINDOWS_DEPS}/lib")
  message(FATAL_ERROR "Set QUILLFEN_WINDOWS_DEPS to a directory made by scripts/build-windows-deps")
endif()
set(_deps_include "${QUILLFEN_WINDOWS_DEPS}/include")
set(_deps_lib "${QUILLFEN_WINDOWS_DEPS}/lib")

find_package(Threads REQUIRED)

# Windows 10 APIs; no min/max macros; the W functions.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)

function(quillfen_static_import target file)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${_deps_lib}/${file}"
    INTERFACE_INCLUDE_DIRECTORIES "${_deps_include}"
    INTERFACE_LINK_LIBRARIES "${ARGN}")
endfunction()

add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_deps_include}")
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_deps_include}")

quillfen_static_import(OpenSSL::Crypto libcrypto.a ws2_32 crypt32 bcrypt advapi32 user32)
quillfen_static_import(OpenSSL::SSL libssl.a OpenSSL::Crypto)
quillfen_static_import(PkgConfig::TURBOJPEG libturbojpeg.a)
quillfen_static_import(PkgConfig::WEBP libwebp.a Threads::Threads)
quillfen_static_import(quillfen_yuv libyuv.a)
quillfen_static_import(PkgConfig::SODIUM libsodium.a)
# A static libsodium must not be declared as imported from a DLL.
set_property(TARGET PkgConfig::SODIUM PROPERTY INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC=1)
# Debian's mingw-w64 zlib (libz-mingw-w64-dev), linked statically so the programs need no DLL.
find_library(QUILLFEN_MINGW_ZLIB NAMES libz.a REQUIRED)
add_library(ZLIB::ZLIB STATIC IMPORTED GLOBAL)
set_target_properties(ZLIB::ZLIB PROPERTIES IMPORTED_LOCATION "${QUILLFEN_MINGW_ZLIB}")

if(QUILLFEN_BUILD_TESTS)
  quillfen_static_import(GTest::gtest libgtest.a Threads::Threads)
  quillfen_static_import(GTest::gmock libgmock.a GTest::gtest)
  include(GoogleTest)
endif()

add_library(quillfen_asio INTERFACE)
target_link_libraries(quillfen_asio INTERFACE Boost::headers OpenSSL::SSL OpenSSL::Crypto Threads::Threads ws2_32 mswsock)
target_compile_definitions(quillfen_asio INTERFACE BOOST_ASIO_NO_DEPRECATED)

# quillfen.exe, quillfen-relay.exe and the test programs side by side in bin/, the pages beside them.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
