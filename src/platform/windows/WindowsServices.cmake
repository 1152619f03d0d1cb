# The Win32 backends of the platform services (included from ../CMakeLists.txt for WIN32).
# Text crosses into the W functions through one converter, shared by the backends.
add_library(quillfen_win32_text STATIC windows/wide_text.cpp)
target_link_libraries(quillfen_win32_text PUBLIC quillfen_platform_interfaces PRIVATE quillfen_warnings)

# MD5 through CNG.

# Text in a stock GDI font, for the placeholder frame.
quillfen_add_platform_service(builtin_font SOURCES windows/builtin_font_gdi.cpp LIBS gdi32)

# The user's profile directory.
quillfen_add_platform_service(home_directory SOURCES windows/home_directory_win32.cpp LIBS shell32 ole32)

# The settings files below the user's profile, replaced atomically with MoveFileEx.
quillfen_add_platform_service(private_files SOURCES windows/private_files_win32.cpp)

# The permanent password sealed with CryptProtectData for the current user.
quillfen_add_platform_service(secret_protector SOURCES windows/secret_protector_dpapi.cpp LIBS crypt32)

quillfen_add_platform_service(descriptor_limit SOURCES windows/descriptor_limit_win32.cpp)
quillfen_add_platform_service(file_system SOURCES windows/file_system_win32.cpp)
quillfen_add_platform_service(socket_queue SOURCES windows/socket_queue_win32.cpp)

# The drive letters from GetLogicalDrives.
quillfen_add_platform_service(logical_drives SOURCES windows/logical_drives_win32.cpp)

# Reads the screen with GDI: BitBlt from the screen into a DIB section.
quillfen_add_platform_service(screen_grabber SOURCES windows/screen_grabber_gdi.cpp LIBS gdi32 user32)

# Synthetic input with SendInput; making the sink makes the process DPI aware (shcore when there).
quillfen_add_platform_service(input_sink
  SOURCES windows/input_sink_sendinput.cpp windows/input_records.cpp windows/dpi_awareness.cpp
  LIBS user32)

# Clipboard text as CF_UNICODETEXT, watched through AddClipboardFormatListener.
quillfen_add_platform_service(clipboard SOURCES windows/clipboard_win32.cpp LIBS quillfen_win32_text user32)

# The privacy screen: a topmost full-screen popup with its own message loop on its thread, left
# out of screen captures where the system allows.
quillfen_add_platform_service(privacy_overlay
  SOURCES capture_fallback_notice.cpp windows/privacy_overlay_win32.cpp LIBS user32 gdi32 quillfen_base)

# The running program's own path, from which it finds its pages.
quillfen_add_platform_service(executable_path SOURCES windows/executable_path_win32.cpp)

# The console's Ctrl+C through SetConsoleCtrlHandler.
quillfen_add_platform_service(console_interrupt SOURCES windows/console_interrupt_win32.cpp)

# No WebView2 here: the control page opens in the default browser through ShellExecuteW.
quillfen_add_platform_service(main_window SOURCES windows/main_window_shell.cpp LIBS quillfen_win32_text shell32)
