# The tests of the Windows build, run under Wine through CMAKE_CROSSCOMPILING_EMULATOR
# (included from tests/CMakeLists.txt for WIN32). The core's portable tests come first, then
# the Win32 backends against Wine's desktop on the test display. quillfen_add_test is the one of
# tests/CMakeLists.txt.

quillfen_add_test(protocol_test SOURCES base/json_test.cpp base/log_test.cpp core/protocol_test.cpp
                          core/host_key_test.cpp
                  LIBS quillfen_protocol quillfen_host_key)
quillfen_add_test(relay_rules_test SOURCES network/login_throttle_test.cpp network/id_bindings_test.cpp
                  LIBS quillfen_relay)
quillfen_add_test(input_injector_test SOURCES core/input_injector_test.cpp core/pointer_mapping_test.cpp
                  LIBS quillfen_input_handler)
quillfen_add_test(lossless_encoder_test SOURCES core/lossless_encoder_test.cpp
                  LIBS quillfen_capture PkgConfig::WEBP)
add_library(quillfen_test_privacy_overlay STATIC support/recording_privacy_overlay.cpp)
target_include_directories(quillfen_test_privacy_overlay PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quillfen_test_privacy_overlay PUBLIC quillfen_base PRIVATE quillfen_warnings)
quillfen_add_test(privacy_screen_test SOURCES core/privacy_screen_manager_test.cpp
                  LIBS quillfen_privacy_screen quillfen_test_privacy_overlay)

# What differs on Windows: CR LF settings files with the password sealed by DPAPI, drive
# letters and the placeholder drawn with GDI.
quillfen_add_test(windows_core_test
  SOURCES base/base64_test.cpp platform/windows/config_windows_test.cpp
          platform/windows/file_manager_windows_test.cpp platform/windows/capture_windows_test.cpp
  LIBS quillfen_startup quillfen_secret_protector quillfen_file_manager quillfen_logical_drives
       quillfen_capture)

# The Win32 backends on Wine's desktop: input, clipboard, screen grab and the privacy window.
quillfen_add_test(windows_desktop_test
  SOURCES platform/windows/input_sink_sendinput_test.cpp platform/windows/clipboard_win32_test.cpp
          platform/windows/screen_grabber_gdi_test.cpp platform/windows/privacy_overlay_win32_test.cpp
          platform/windows/test_window.cpp
  LIBS quillfen_input_sink quillfen_input_handler quillfen_clipboard quillfen_screen_grabber
       quillfen_privacy_overlay quillfen_privacy_screen user32 gdi32
  LOCKS wine_desktop)

# End to end: quillfen-relay.exe under Wine between a host and a viewer written with Python's
# websockets library; and quillfen.exe as the host behind the native Linux relay (a program of
# the Linux build, named by QUILLFEN_NATIVE_RELAY), streaming to a viewer and taking its input.
find_program(DEBIAN_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
find_program(WINE_PROGRAM wine REQUIRED)
add_test(NAME RelayInterop.WineRelayExeBetweenPythonHostAndViewer
         COMMAND ${DEBIAN_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/interop/relay_pairing_interop.py
                 ${WINE_PROGRAM} $<TARGET_FILE:quillfen-relay>)
set_tests_properties(RelayInterop.WineRelayExeBetweenPythonHostAndViewer PROPERTIES TIMEOUT 90)

set(QUILLFEN_NATIVE_RELAY "" CACHE FILEPATH "The Linux quillfen-relay, for the end-to-end run of quillfen.exe")
if(QUILLFEN_NATIVE_RELAY)
  add_test(NAME WindowsHost.StreamsAndTakesInputThroughTheLinuxRelay
           COMMAND ${DEBIAN_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/platform/windows/windows_host_e2e.py
                   ${QUILLFEN_NATIVE_RELAY} $<TARGET_FILE:quillfen>)
  set_tests_properties(WindowsHost.StreamsAndTakesInputThroughTheLinuxRelay PROPERTIES
                       TIMEOUT 180 RESOURCE_LOCK "wine_desktop;fixed_ports")
endif()
