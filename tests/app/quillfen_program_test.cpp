// The quillfen program as a person starts it: its console report, its window on a display,
// the default browser without one, and the ports that another program already holds.
#include "app/config_store.hpp"
#include "base/json.hpp"
#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/decoded_jpeg.hpp"
#include "support/http_test_client.hpp"
#include "support/viewer_picture.hpp"
#include "support/root_window_painter.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_test_client.hpp"
#include "support/xvfb_display.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <regex>
#include <thread>

namespace quillfen {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

// The banner's first and third lines and the report's last line are compared with this exactly, so
// its length of 55 matters.
const std::string kRule(55, '=');

// A listening TCP socket that holds a port the program wants, as another program would.
class PortHolder {
public:
    // Binds and listens at once. A failure is recorded against the test but does not throw, so the
    // test body still runs on.
    PortHolder(const char* address, std::uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        inet_pton(AF_INET, address, &where.sin_addr);
        const int yes = 1;
        // Lets bind succeed while closed connections of an earlier test still linger on this port.
        // On Linux it does not let two sockets listen on the port together.
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || listen(fd_, 8) != 0) {
            ADD_FAILURE() << "cannot hold port " << port;
        }
    }
    // The port is free again from here, so a holder has to live as long as the test wants the
    // program to find the port taken.
    ~PortHolder() { close(fd_); }
    // A copy would close the same descriptor twice.
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

private:
    int fd_;
};

// The program in a home of its own, its console and log read line by line.
class QuillfenProgramTest : public ::testing::Test {
protected:
    // Runs anew for each test, before start(), so that the program finds this configuration in its
    // home. The relay URL points at the loopback port that the tests use for the relay.
    QuillfenProgramTest() {
        testing::write_file(home_.path() / ".quillfen/config.json",
                            R"({"relay_mode": "local", "relay_url": "ws://127.0.0.1:8765"})");
        // A stand-in for the user's browser that notes the URL it was asked to open.
        browser_ = home_.path() / "browser";
        // In the script $0 is its own path, so the arguments land in "browser.opened" beside it,
        // where opened_url() looks. echo ends them with a newline.
        testing::write_file(browser_, "#!/bin/sh\necho \"$@\" > \"$0.opened\"\n");
        std::filesystem::permissions(browser_, std::filesystem::perms::owner_all);
    }

    // Launches the program with this fixture's home and browser. An empty display stands for a
    // machine without one; WAYLAND_DISPLAY is emptied too, so that a Wayland session on the test
    // machine is not used instead.
    void start(const std::string& display) {
        ChildProcess::Options options;
        options.merge_stdout = true;
        options.environment = {"HOME=" + home_.path().string(), "DISPLAY=" + display, "WAYLAND_DISPLAY=",
                               "BROWSER=" + browser_.string()};
        // GTK and WebKit keep caches for the life of the process, which a leak check reports.
        if (!display.empty()) options.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
        program_ = std::make_unique<ChildProcess>(QUILLFEN_PROGRAM, std::vector<std::string>{}, options);
    }

    // Lines up to and including the first that matches, or the test fails.
    std::vector<std::string> read_until(const std::string& pattern, std::chrono::seconds timeout = 30s) {
        // Lines are consumed as they are read, so a later call starts after the match and never
        // sees these again. The pattern is searched for anywhere in a line; a caller who wants the
        // whole line must anchor it.
        std::vector<std::string> lines;
        const std::regex wanted(pattern);
        // The deadline is checked between reads of up to 500 ms, so the wait may run over by about
        // that much.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto line = program_->read_line(500ms);
            if (!line) {
                // No line may mean mere silence or the end of the output. At the end nothing more
                // can come, so a program that died fails the test at once instead of after the
                // full timeout.
                if (program_->output_ended()) break;
                continue;
            }
            lines.push_back(*line);
            if (std::regex_search(*line, wanted)) return lines;
        }
        // The failure is not fatal: the caller gets the lines read so far and goes on, which is
        // why tests check sizes before indexing.
        ADD_FAILURE() << "no line matching " << pattern << " after:\n" << joined(lines);
        return lines;
    }

    // The report from the banner to its closing rule.
    std::vector<std::string> read_report() {
        // Two steps are needed because the banner has rules of its own: waiting for "^=+$" from
        // the start would stop at the first line. After the password line, the next rule is the
        // closing one.
        auto lines = read_until(R"(^\[\+\] Your Password   : )");
        const auto rule = read_until("^=+$");
        lines.insert(lines.end(), rule.begin(), rule.end());
        return lines;
    }

    // Interrupts the program as Ctrl+C would; its exit status, and what it wrote meanwhile.
    std::pair<int, std::vector<std::string>> interrupt() {
        // The program is given time to exit before its output is drained. The lines returned
        // therefore also include those written before the signal that no earlier call had read.
        program_->send_signal(SIGINT);
        const auto status = program_->wait(20s);
        std::vector<std::string> rest;
        while (const auto line = program_->read_line(1s)) rest.push_back(*line);
        EXPECT_TRUE(status.has_value()) << "still running 20 s after Ctrl+C";
        // Yields -1 when the program still runs or was killed by a signal, so neither can pass for
        // a clean exit with 0.
        const int code = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
        return {code, rest};
    }

    static std::string joined(const std::vector<std::string>& lines) {
        std::string text;
        for (const auto& line : lines) text += line + "\n";
        return text;
    }

    // Searches like read_until() but only in lines already collected; it neither waits nor fails
    // the test.
    static bool has_line(const std::vector<std::string>& lines, const std::string& pattern) {
        const std::regex wanted(pattern);
        for (const auto& line : lines) {
            if (std::regex_search(line, wanted)) return true;
        }
        return false;
    }

    // The name must match the "$0.opened" that the script in the constructor writes.
    std::string opened_url() const { return testing::read_file(browser_.string() + ".opened"); }

    testing::TempDir home_;
    std::filesystem::path browser_;
    // Declared last and so destroyed first: the process handle goes before the temporary home that
    // the program works in.
    std::unique_ptr<ChildProcess> program_;
};

// The top-level window with this WM_NAME: its size and its smallest size, when it exists.
struct WindowFacts {
    // The minimum sizes stay 0 until the window carries a minimum-size hint, and the desktop test
    // polls for that.
    int width = 0, height = 0, min_width = 0, min_height = 0;
};

// Takes one look, over a connection of its own, and leaves repeating to the caller. Only direct
// children of the root are examined, which is enough while no window manager puts windows inside
// frames.
std::optional<WindowFacts> find_window(const std::string& display, const std::string& title) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    std::optional<WindowFacts> facts;
    // xcb_connect returns an object even when it fails, and that object must be released too.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return facts;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    auto* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    for (int i = 0; tree && i < xcb_query_tree_children_length(tree) && !facts; ++i) {
        const xcb_window_t window = xcb_query_tree_children(tree)[i];
        // The length of 256 counts four-byte units, so up to 1024 bytes of title are fetched. Any
        // property type is accepted, since a title may be stored as STRING or as UTF8_STRING.
        auto* name = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 256), nullptr);
        // The value has no terminating NUL, so the string is built with its explicit length. The
        // title must match in full.
        const bool match =
            name && std::string(static_cast<const char*>(xcb_get_property_value(name)),
                                xcb_get_property_value_length(name)) == title;
        // Replies are allocated by xcb and owned by the caller; this one is freed before either
        // way on. free accepts null.
        free(name);
        if (!match) continue;
        WindowFacts found;
        // If the window has gone in the meantime there is no reply, and the size stays 0 by 0.
        if (auto* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr)) {
            found.width = geometry->width;
            found.height = geometry->height;
            free(geometry);
        }
        // WM_NORMAL_HINTS: flags, then x, y, width, height, min_width, min_height (PMinSize is 1 << 4).
        auto* hints = xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 0, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, 18),
            nullptr);
        // The length is in bytes: indexes 5 and 6 are read below, so seven words, 28 bytes, must
        // be there.
        if (hints && xcb_get_property_value_length(hints) >= 7 * 4) {
            const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(hints));
            // Without this flag the two minimum fields carry no meaning and are left alone.
            if (values[0] & (1u << 4)) {
                found.min_width = static_cast<int>(values[5]);
                found.min_height = static_cast<int>(values[6]);
            }
        }
        free(hints);
        // Set even when the hints are absent, so a caller can tell "no window" from "window not
        // ready yet". It also ends the loop.
        facts = found;
    }
    free(tree);
    xcb_disconnect(connection);
    return facts;
}

// Any status but 200 gives a null value, which wait_for_status() rules out with is_object() before
// it reads a field.
Json host_info() {
    const auto reply = testing::http_request(7890, "GET", "/api/host-info");
    return reply.status == 200 ? Json::parse(reply.body) : Json();
}

// Polls the host information until `status`, or fails.
Json wait_for_status(const std::string& status) {
    Json info;
    // A hundred tries with 200 ms between them give the host about 20 s, plus the time of the
    // requests.
    for (int i = 0; i < 100; ++i) {
        info = host_info();
        if (info.is_object() && info.value("status", "") == status) return info;
        std::this_thread::sleep_for(200ms);
    }
    // The last answer is still returned, so the caller's checks run on after this failure.
    ADD_FAILURE() << "status never became " << status << "; last host information: " << info.dump();
    return info;
}

TEST_F(QuillfenProgramTest, OnADesktopItReportsRegistersAndShowsItsWindow) {
    testing::XvfbDisplay display;
    // The display must be up before the program starts, and interrupt() below ends the program
    // before the display goes out of scope.
    start(display.name());
    const auto report = read_report();
    // Fatal, because the next line takes the first three lines without looking at the size.
    ASSERT_GE(report.size(), 7u) << joined(report);
    const std::vector<std::string> banner(report.begin(), report.begin() + 3);
    EXPECT_EQ(banner, (std::vector<std::string>{kRule, "  Quillfen - High-Performance Remote Desktop Software", kRule}));
    EXPECT_TRUE(has_line(report, R"(^\[\+\] UI Server running at http://127\.0\.0\.1:7890$)")) << joined(report);
    EXPECT_TRUE(has_line(report, R"(\[INFO\] Relay Server running at ws://0\.0\.0\.0:8765$)")) << joined(report);

    const Json info = wait_for_status("ready");
    // The console and the HTTP interface must name the same ID and passcode. The "$" rules out a
    // longer value that merely begins with the right one.
    EXPECT_TRUE(has_line(report, "^\\[\\+\\] Your Partner ID : " + info.value("host_id", "?") + "$")) << joined(report);
    EXPECT_TRUE(has_line(report, "^\\[\\+\\] Your Password   : " + info.value("passcode", "?") + "$")) << joined(report);
    EXPECT_EQ(report.back(), kRule);

    // GTK may map the window before it sets its size hints: look until both are there.
    std::optional<WindowFacts> window;
    // Tries 150 times with 200 ms between, about 30 s in all.
    for (int i = 0; i < 150 && !(window && window->min_width > 0); ++i) {
        window = find_window(display.name(), "Quillfen - Ultra Remote Desktop for Windows");
        if (!(window && window->min_width > 0)) std::this_thread::sleep_for(200ms);
    }
    // Fatal, since the window is dereferenced next. A window that never got its hints passes here
    // and fails below with a minimum of 0.
    ASSERT_TRUE(window.has_value()) << "no window with the program's title";
    EXPECT_EQ(window->width, 920);
    EXPECT_EQ(window->height, 660);
    EXPECT_EQ(window->min_width, 800);
    EXPECT_EQ(window->min_height, 560);
    // The window shows the control page, which keeps asking for the host's state.
    const auto page = testing::http_request(7890, "GET", "/");
    EXPECT_EQ(page.status, 200);

    const auto [code, rest] = interrupt();
    EXPECT_EQ(code, 0) << joined(rest);
    EXPECT_FALSE(has_line(rest, "CRITICAL")) << "closing the window on Ctrl+C goes quietly\n" << joined(rest);
}

// One typed letter's worth of change on a still screen reaches a viewer that takes whole
// frames and one that takes region updates.
TEST_F(QuillfenProgramTest, AGlyphSizedChangeReachesEveryKindOfViewer) {
    testing::XvfbDisplay display;
    testing::RootWindowPainter painter(display.name());
    // Painted before the program starts, so the glyph later appears on an even dark grey.
    painter.fill(0, 0, 1920, 1080, 0x303030);
    start(display.name());
    read_report();
    const Json info = wait_for_status("ready");
    const auto pair = [&] {
        return testing::pair_with_host([] { return testing::WsTestClient::connect(8765); },
                                       info.value("host_id", ""), info.value("passcode", ""));
    };
    // Far from the program's window in the middle of the screen.
    constexpr int kX = 1800, kY = 1000;
    // Skips packets of other types, for at most 100 receives of up to 100 ms each. If none fits,
    // an empty Packet comes back, whose type and payload the callers check.
    const auto next_of = [](testing::WsTestClient& viewer, const char* type) {
        for (int i = 0; i < 100; ++i) {
            Packet packet = viewer.receive_packet(100ms);
            if (packet.type == type) return packet;
        }
        return Packet{};
    };

    // A viewer of whole frames, at full size so that the glyph's pixels are where they are.
    auto frames = pair();
    ASSERT_TRUE(frames);
    frames->send_packet(MessageType::QUALITY_CHANGE, {{"preset", "high"}});
    // One frame must have arrived before the glyph is painted; otherwise the first picture could
    // already contain it and no change would be tested.
    ASSERT_EQ(next_of(*frames, "screen_frame").type, "screen_frame");
    // The glyph covers x 1800 to 1805 and y 1000 to 1012. The sample at (1803, 1006) lies inside
    // it, away from edges that JPEG blurs.
    painter.fill(kX, kY, 6, 13, 0xf0f0f0);
    bool frame_shows = false;
    // Frames captured before the painting may still be on their way, so up to ten are examined.
    for (int i = 0; i < 10 && !frame_shows; ++i) {
        const Packet frame = next_of(*frames, "screen_frame");
        if (frame.payload.empty()) continue;
        const auto jpeg = testing::decode_jpeg(frame.payload);
        // The width is tested first, so a scaled-down picture is never sampled at full-size
        // coordinates. The glyph is 240 and the background 48; a threshold of 200 leaves room for
        // JPEG loss.
        frame_shows = jpeg.width == 1920 && jpeg.at(kX + 3, kY + 6)[0] > 200;
    }
    EXPECT_TRUE(frame_shows) << "the whole-frame viewer never saw the change";
    // Drops the first viewer before the second one pairs.
    frames.reset();

    // A viewer of region updates, which acknowledges what it drew.
    const auto regions = pair();
    ASSERT_TRUE(regions);
    regions->send_packet(MessageType::VIEWER_FEATURES, {{"features", {"screen_regions"}}});
    testing::ViewerPicture canvas;
    // Draws one update and acknowledges its sequence number. An update without a payload is
    // acknowledged too, with null if it has no number.
    const auto draw_next = [&] {
        const Packet update = next_of(*regions, "screen_update");
        if (!update.payload.empty()) canvas.draw_update(update.payload);
        regions->send_packet(MessageType::SCREEN_ACK, {{"seq", update.data.value("seq", Json())}});
    };
    // The canvas has no size until a first update is drawn, so a width of 0 means nothing has
    // arrived.
    for (int i = 0; i < 10 && canvas.width() == 0; ++i) draw_next();
    ASSERT_EQ(canvas.width(), 1920);
    // The painted colours are greys with three equal channels, so the lowest byte is enough. The
    // comparison is exact, unlike the threshold used for whole frames.
    const auto shows = [&](std::uint8_t value) {
        return (canvas.at(kX + 3, kY + 6) & 0xff) == value;
    };
    // The glyph from the first half is still on the screen, so a new viewer must receive it. This
    // also gives the repainting to 0x10 a known starting point.
    ASSERT_TRUE(shows(0xf0));
    painter.fill(kX, kY, 6, 13, 0x101010);
    for (int i = 0; i < 10 && !shows(0x10); ++i) draw_next();
    EXPECT_TRUE(shows(0x10)) << "the region viewer never saw the change";
    // Stops the program while its display still exists.
    interrupt();
}

TEST_F(QuillfenProgramTest, WithoutADisplayOrItsRelayPortItOpensTheBrowserAndWaitsForCtrlC) {
    // Taken before the program starts, on all interfaces like the relay's own address.
    const PortHolder other_relay("0.0.0.0", 8765);
    start("");
    // The matching line is included in the result, so the warning checked below, which ends with
    // these words, is among the lines.
    const auto lines = read_until("Opening default web browser");
    EXPECT_TRUE(has_line(lines, R"(\[INFO\] Embedded relay server not started \(port 8765 in use or existing relay running\): .+)"))
        << joined(lines);
    EXPECT_TRUE(has_line(lines, R"(\[WARNING\] Could not open native webview \(cannot open display \(DISPLAY is not set\)\)\. Opening default web browser\.\.\.$)"))
        << joined(lines);
    // The browser is a process of its own and may write after the log line appears. Up to about 5
    // s are allowed, and a file created but still empty counts as not yet written.
    for (int i = 0; i < 50 && opened_url().empty(); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(opened_url(), "http://127.0.0.1:7890\n");
    // The program keeps serving while it waits for the console.
    EXPECT_EQ(host_info().value("status", ""), "connecting");

    const auto [code, rest] = interrupt();
    EXPECT_EQ(code, 0);
    // Fatal, because the next line indexes from the end.
    ASSERT_GE(rest.size(), 2u) << joined(rest);
    EXPECT_EQ(rest[rest.size() - 2], "");
    EXPECT_EQ(rest.back(), "Shutting down Quillfen...");
}

TEST_F(QuillfenProgramTest, AHeldWebPortIsReportedAndAPermanentPasswordIsNeverPrinted) {
    {
        // The scope ends this store before the program starts, so the two never hold the
        // configuration at the same time.
        AppConfig config = make_config_store(home_.path() / ".quillfen");
        config.set("permanent_password", "tr0ub4dor&3");
    }
    // Loopback is enough here, since that is the address the web server wants.
    const PortHolder other_copy("127.0.0.1", 7890);
    start("");
    // Getting a whole report shows that a held web port does not stop the program.
    const auto report = read_report();
    EXPECT_TRUE(has_line(report, R"(\[ERROR\] Local web server not started on http://127\.0\.0\.1:7890: .+)"))
        << joined(report);
    EXPECT_TRUE(has_line(report, R"(^\[\+\] Your Password   : \*+ \(permanent password\)$)")) << joined(report);

    auto rest = read_until("Opening default web browser");
    const auto [code, tail] = interrupt();
    // Together with the report this covers the output from the first line to the exit, with no gap
    // between the reads.
    rest.insert(rest.end(), tail.begin(), tail.end());
    EXPECT_EQ(code, 0);
    // Only the first nine characters are searched for, so a password printed in part is caught as
    // well.
    EXPECT_EQ(joined(report).find("tr0ub4dor"), std::string::npos) << joined(report);
    EXPECT_EQ(joined(rest).find("tr0ub4dor"), std::string::npos) << joined(rest);
}

}  // namespace
}  // namespace quillfen
