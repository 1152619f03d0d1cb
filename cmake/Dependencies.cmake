# Every external library is found here, once, and exposed as an imported target.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsDependencies.cmake)
  return()
endif()

find_package(Threads REQUIRED)
find_package(Boost 1.81 CONFIG REQUIRED)
find_package(nlohmann_json 3 CONFIG REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(PkgConfig REQUIRED)

pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
# Lossless regions: WebP lossless.
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
# The deflate stream of small few-coloured rects, which lasts a whole region stream.
find_package(ZLIB REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# The relay cluster's directory client.
pkg_check_modules(HIREDIS REQUIRED IMPORTED_TARGET hiredis)
pkg_check_modules(GD REQUIRED IMPORTED_TARGET gdlib)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-shm xcb-randr xcb-xtest)
# The clipboard's owner and watcher: selection-owner notifications come from XFixes.
pkg_check_modules(XCB_XFIXES REQUIRED IMPORTED_TARGET xcb-xfixes)
# The grabber's view beneath the privacy screen: window pixmaps (Composite) put together with
# RENDER, which also blends windows that have an alpha channel.
pkg_check_modules(XCB_COMPOSE REQUIRED IMPORTED_TARGET xcb-composite xcb-render)

# libyuv ships neither a CMake config nor a pkg-config file.
find_path(YUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(YUV_LIBRARY yuv REQUIRED)
add_library(quillfen_yuv INTERFACE)
target_include_directories(quillfen_yuv SYSTEM INTERFACE ${YUV_INCLUDE_DIR})
target_link_libraries(quillfen_yuv INTERFACE ${YUV_LIBRARY})

if(QUILLFEN_BUILD_TESTS)
  find_package(GTest CONFIG REQUIRED)
  include(GoogleTest)
  # Another program on the test display that copies and pastes, for the clipboard tests.
  find_program(XCLIP_PROGRAM xclip REQUIRED)
  # Reads the X pointer's position for the viewer page's end-to-end test.
  find_program(XDOTOOL_PROGRAM xdotool REQUIRED)
endif()
if(QUILLFEN_BUILD_BENCH)
  find_package(benchmark CONFIG REQUIRED)
endif()

# Asio and Beast with one configuration everywhere: mixing definitions across libraries
# would give one program two layouts of the same classes.
add_library(quillfen_asio INTERFACE)
target_link_libraries(quillfen_asio INTERFACE Boost::headers OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
target_compile_definitions(quillfen_asio INTERFACE BOOST_ASIO_NO_DEPRECATED)

# X keysym names (x11proto-dev, headers only) for the input sink's key tables.
find_path(X11_KEYSYM_INCLUDE_DIR NAMES X11/XF86keysym.h REQUIRED)
# The privacy overlay's window (Xlib), its labels (Xft) and its font choice (fontconfig).
pkg_check_modules(XFT REQUIRED IMPORTED_TARGET x11 xft fontconfig)
# The overlay keeps the windows beneath it readable off screen: Composite's redirection.
pkg_check_modules(XCOMPOSITE REQUIRED IMPORTED_TARGET xcomposite)
# The program's main window: GTK 3 with a WebKitGTK view.
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
