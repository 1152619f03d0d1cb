#include "app/quillfen_program.hpp"

#include "app/config_store.hpp"
#include "app/control_api.hpp"
#include "app/embedded_relay.hpp"
#include "app/host_status_holder.hpp"
#include "app/web_app.hpp"
#include "app/web_server.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "core/capture/screen_capture_engine.hpp"
#include "core/clipboard/clipboard_manager.hpp"
#include "core/file_manager/remote_file_manager.hpp"
#include "core/input_handler/input_injector.hpp"
#include "core/privacy_screen/privacy_screen_manager.hpp"
#include "network/host_session/host_session.hpp"
#include "platform/clipboard.hpp"
#include "platform/console_interrupt.hpp"
#include "platform/input_sink.hpp"
#include "platform/logical_drives.hpp"
#include "platform/main_window.hpp"
#include "platform/privacy_overlay.hpp"
#include "platform/screen_grabber.hpp"

#include <chrono>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>

namespace quillfen {
namespace {

const std::string kRule(55, '=');

const MainWindowSpec kMainWindow{"Quillfen - Ultra Remote Desktop for Windows", "", 920, 660, 800, 560};

std::string app_url() { return "http://127.0.0.1:" + std::to_string(HTTP_PORT); }

// The console never shows the permanent password, which stays valid across restarts.
std::string shown_password(const HostSession& session) {
    const std::string passcode = session.passcode();
    const std::string permanent = session.permanent_password();
    if (!permanent.empty() && passcode == permanent) return "******** (permanent password)";
    return passcode;
}

void print_banner() {
    std::cout << kRule << "\n  Quillfen - High-Performance Remote Desktop Software\n" << kRule << std::endl;
}

void print_report(const HostSession& session) {
    std::cout << "[+] UI Server running at " << app_url() << "\n"
              << "[+] Your Partner ID : " << session.host_id() << "\n"
              << "[+] Your Password   : " << shown_password(session) << "\n"
              << kRule << std::endl;
}

void show_control_page(Logger& log) {
    MainWindowSpec window = kMainWindow;
    window.url = app_url();
    const auto failure = run_main_window(window);
    if (!failure) return;
    ConsoleInterrupt interrupt;
    log.warning("Could not open native webview (" + *failure + "). Opening default web browser...");
    if (!open_in_default_browser(window.url)) log.warning("No web browser could be started; open " + window.url);
    interrupt.wait();
    std::cout << "\nShutting down Quillfen..." << std::endl;
}

}  // namespace

int run_quillfen(const std::filesystem::path& base_dir) {
    // Made first: on Windows the sink makes the process DPI aware, so that every size read after
    // it (the capture engine's monitors among them) is in real pixels.
    InputInjector input_injector(make_input_sink());
    Logger log("Quillfen");

    print_banner();
    EmbeddedRelay relay;
    relay.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    AppConfig config = make_config_store(user_config_dir());
    HostStatusHolder status;
    ScreenCaptureEngine capture_engine(make_screen_grabber);
    RemoteFileManager file_manager(logical_drive_mask_reader());
    ClipboardManager clipboard(make_clipboard());
    PrivacyScreenManager privacy_screen(make_privacy_overlay());
    HostSessionOptions options;
    options.relay_url = as_text(config.get("relay_url", "ws://127.0.0.1:8765"));
    options.on_status_change = [&status](const std::string& word, const std::string& text) {
        status.on_host_status_change(word, text);
    };
    HostSession host_session(config, capture_engine, input_injector, privacy_screen, file_manager, clipboard,
                             options);
    host_session.start();

    ControlApi api(config, file_manager, status, &host_session);
    WebServer web_server(make_web_app(page_files_under(base_dir), api));
    try {
        web_server.start();
    } catch (const std::system_error& e) {
        // Most likely another copy of the program holds the port; this one still hosts.
        log.error("Local web server not started on " + app_url() + ": " + e.what());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    print_report(host_session);
    show_control_page(log);
    // Leaving this scope stops the web server and the engine, takes down the privacy screen and
    // stops the relay, in that order.
    return 0;
}

}  // namespace quillfen
