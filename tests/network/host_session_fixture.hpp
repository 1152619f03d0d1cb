#pragma once

// The host engine's test fixture: a real relay on loopback, a test viewer, a scripted screen,
// recording input, privacy screen and clipboard, a file manager, and the statuses the engine
// reports.
#include "network/host_session/host_session.hpp"

#include "app/config_store.hpp"
#include "core/capture/screen_capture_engine.hpp"
#include "core/clipboard/clipboard_manager.hpp"
#include "core/config/app_config.hpp"
#include "core/file_manager/remote_file_manager.hpp"
#include "core/input_handler/input_injector.hpp"
#include "network/relay_server/relay_server.hpp"
#include "support/keyed_registration.hpp"
#include "support/log_capture.hpp"
#include "support/recording_clipboard.hpp"
#include "support/recording_input_sink.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_test_client.hpp"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace quillfen::host_session_testing {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::WsTestClient;
using Client = std::unique_ptr<WsTestClient>;
using Seconds = std::chrono::duration<double>;

constexpr const char* kPartnerId = "123 456 789";
constexpr const char* kPartnerDigits = "123456789";

// Two monitors side by side, the first primary; the engine captures it. Every grab shows the current
// scene, which the test may advance on every grab (a screen that keeps changing). Safe to
// change from the test thread while the engine thread grabs.
class SceneGrabber final : public ScreenGrabber {
public:
    static constexpr MonitorRect kDesktop{0, 0, 640, 180};
    static constexpr MonitorRect kFirst{0, 0, 320, 180};
    static constexpr MonitorRect kSecond{320, 0, 320, 180};

    struct Scene {
        std::atomic<int> value{1};
        std::atomic<bool> changing{false};
        std::atomic<bool> scrolling{false};  // rows of a pattern that move up 2 rows a grab
        std::atomic<int> grabs{0};
    };

    explicit SceneGrabber(std::shared_ptr<Scene> scene) : scene_(std::move(scene)) {}

    std::vector<MonitorRect> monitors() const override { return {kDesktop, kFirst, kSecond}; }
    MonitorRect primary_monitor() const override { return kFirst; }

    std::optional<ScreenImage> grab(const MonitorRect& area) override {
        ++scene_->grabs;
        const int value = scene_->changing || scene_->scrolling ? ++scene_->value : scene_->value.load();
        pixels_.assign(static_cast<std::size_t>(area.width) * area.height * 4, static_cast<std::uint8_t>(value));
        if (scene_->scrolling) {
            for (std::size_t i = 0; i < pixels_.size(); ++i) {
                const std::size_t x = i / 4 % static_cast<std::size_t>(area.width), y = i / 4 / static_cast<std::size_t>(area.width);
                pixels_[i] = static_cast<std::uint8_t>(x + 3 * (y + 2 * static_cast<std::size_t>(value)));
            }
        }
        return ScreenImage{pixels_.data(), area.width, area.height, std::ptrdiff_t{area.width} * 4};
    }

private:
    std::shared_ptr<Scene> scene_;
    std::vector<std::uint8_t> pixels_;
};

// The recording sink behind a lock, so the test may read what the engine thread injected.
class LockedInputSink final : public InputSink {
public:
    LockedInputSink(std::shared_ptr<testing::InputLog> log, std::shared_ptr<std::mutex> mutex)
        : inner_(std::move(log)), mutex_(std::move(mutex)) {}
    void move_pointer(int x, int y) override {
        std::lock_guard lock(*mutex_);
        inner_.move_pointer(x, y);
    }
    void press_button(MouseButton button, bool down) override {
        std::lock_guard lock(*mutex_);
        inner_.press_button(button, down);
    }
    void turn_wheel(WheelAxis axis, double notches) override {
        std::lock_guard lock(*mutex_);
        inner_.turn_wheel(axis, notches);
    }
    void press_key(std::uint16_t virtual_key, bool down) override {
        std::lock_guard lock(*mutex_);
        inner_.press_key(virtual_key, down);
    }
    void type_character(char32_t code_point, bool down) override {
        std::lock_guard lock(*mutex_);
        inner_.type_character(code_point, down);
    }
    bool lock_session() override {
        std::lock_guard lock(*mutex_);
        return inner_.lock_session();
    }

private:
    testing::RecordingInputSink inner_;
    std::shared_ptr<std::mutex> mutex_;
};

class RecordingPrivacy final : public PrivacyControl {
public:
    void enable() override {
        if (!active_.exchange(true)) changed();
    }
    void disable() override {
        if (!active_.exchange(false)) return;
        ++removed_;
        changed();
    }
    bool toggle() override {
        const bool now = !active_;
        active_ = now;
        changed();
        return now;
    }
    bool is_active() const override { return active_; }
    void set_on_change(std::function<void()> listener) override {
        std::lock_guard lock(mutex_);
        on_change_ = std::move(listener);
    }
    int removed() const { return removed_; }

private:
    void changed() {
        std::lock_guard lock(mutex_);
        if (on_change_) on_change_();
    }

    std::atomic<bool> active_{false};
    std::atomic<int> removed_{0};
    std::mutex mutex_;
    std::function<void()> on_change_;
};

struct StatusReport {
    std::string status;
    std::string text;
    std::chrono::steady_clock::time_point at;
};

// The statuses the session reported, in order, with a bounded wait for more.
class StatusLog {
public:
    void add(const std::string& status, const std::string& text) {
        std::lock_guard lock(mutex_);
        reports_.push_back({status, text, std::chrono::steady_clock::now()});
        changed_.notify_all();
    }
    // Waits until `status` has been reported `count` times in all; false on timeout.
    bool wait_for(const std::string& status, std::size_t count = 1, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return count_locked(status) >= count; });
    }
    std::size_t count(const std::string& status) const {
        std::lock_guard lock(mutex_);
        return count_locked(status);
    }
    std::vector<StatusReport> reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    std::vector<std::string> words() const {
        std::vector<std::string> words;
        for (const auto& r : reports()) words.push_back(r.status);
        return words;
    }

private:
    std::size_t count_locked(const std::string& status) const {
        return static_cast<std::size_t>(
            std::count_if(reports_.begin(), reports_.end(), [&](const StatusReport& r) { return r.status == status; }));
    }
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<StatusReport> reports_;
};

// A relay on 127.0.0.1 and an ephemeral port, on its own thread.
class TestRelay {
public:
    explicit TestRelay(std::shared_ptr<boost::asio::ssl::context> tls = nullptr, RelaySettings settings = {})
        : relay_(io_, "127.0.0.1", 0, std::move(tls), settings) {
        relay_.start();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~TestRelay() {
        boost::asio::post(io_, [this] { relay_.stop(); });
        thread_.join();
    }
    std::uint16_t port() const { return relay_.port(); }
    std::string url(const char* scheme = "ws") const { return std::string(scheme) + "://127.0.0.1:" + std::to_string(port()); }

private:
    boost::asio::io_context io_{1};
    RelayServer relay_;
    std::thread thread_;
};

class HostSessionTest : public ::testing::Test {
protected:
    void SetUp() override { config_.set("host_id", kPartnerId); }

    void TearDown() override { session_.reset(); }

    void start_session(HostSessionOptions options = {}) {
        if (options.relay_url.empty()) options.relay_url = relay_->url();
        options.on_status_change = [this](const std::string& status, const std::string& text) {
            statuses_.add(status, text);
        };
        session_ = std::make_unique<HostSession>(config_, capture_, injector_, privacy_, file_manager_, clipboard_, std::move(options));
        session_->start();
        ASSERT_TRUE(statuses_.wait_for("ready"));
    }

    // Pairs a new viewer, retrying while the relay has not yet taken the registration.
    Client pair_viewer(const std::string& password, std::uint16_t port = 0, const std::string& trusted_pem = {}) {
        const std::uint16_t relay_port = port ? port : relay_->port();
        Client viewer = testing::pair_with_host(
            [&] {
                return trusted_pem.empty() ? WsTestClient::connect(relay_port)
                                           : WsTestClient::connect_tls(relay_port, trusted_pem);
            },
            kPartnerDigits, password);
        if (!viewer) ADD_FAILURE() << "viewer could not pair";
        return viewer;
    }

    // Returns once the host has handled everything the viewer sent before.
    static void round_trip(WsTestClient& viewer) {
        viewer.send_packet(MessageType::PING, {{"timestamp", 1}});
        ASSERT_EQ(next_of(viewer, "pong").type, "pong");
    }

    // The next frame `width` pixels wide, skipping frames made before a quality change applied.
    static Packet next_frame_of_width(WsTestClient& viewer, int width) {
        Packet frame = next_of(viewer, "screen_frame");
        for (int i = 0; i < 50 && frame.data.value("width", 0) != width; ++i) frame = next_of(viewer, "screen_frame");
        return frame;
    }

    // The next packet of `type`, skipping others (frames of a running stream, for example).
    static Packet next_of(WsTestClient& viewer, const char* type, std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            Packet packet = viewer.receive_packet(200ms);
            if (packet.type == type) return packet;
        }
        return {};
    }

    // Another connection registers the host's ID after the host's own registration has
    // reached the relay (a twin that came first is pushed out by the host: try again).
    Client displace_host() {
        for (int attempt = 0; attempt < 20; ++attempt) {
            Client twin = WsTestClient::connect(relay_->port());
            // A twin of this host: its ID is bound to the host's key.
            Packet ack;
            testing::register_with_key(*twin, {{"host_id", kPartnerDigits}, {"passcode", "1"}},
                                       HostKey(config_.host_key_seed()), ack);
            EXPECT_EQ(ack.type, "register_host_ack");
            if (!twin->closed(300ms) || statuses_.count("ready") > 1) return twin;
        }
        ADD_FAILURE() << "the host was never displaced";
        return nullptr;
    }

    std::size_t injected_calls() {
        std::lock_guard lock(*input_mutex_);
        return input_log_->calls.size();
    }

    bool audit_has(const std::string& line) {
        for (const auto& entry : config_.get_audit_logs(100)) {
            if (entry.ends_with("] " + line)) return true;
        }
        return false;
    }

    LogCapture logs_;
    testing::TempDir config_dir_;
    AppConfig config_ = make_config_store(config_dir_.path());
    std::unique_ptr<TestRelay> relay_ = std::make_unique<TestRelay>();
    std::shared_ptr<SceneGrabber::Scene> scene_ = std::make_shared<SceneGrabber::Scene>();
    ScreenCaptureEngine capture_{[this] { return std::make_unique<SceneGrabber>(scene_); }, 1, 1.0, 70, 30};
    std::shared_ptr<testing::InputLog> input_log_ = std::make_shared<testing::InputLog>();
    std::shared_ptr<std::mutex> input_mutex_ = std::make_shared<std::mutex>();
    InputInjector injector_{std::make_unique<LockedInputSink>(input_log_, input_mutex_),
                                   [](std::chrono::milliseconds) {}};
    RecordingPrivacy privacy_;
    RemoteFileManager file_manager_;
    std::shared_ptr<testing::ClipboardLog> clipboard_log_ = std::make_shared<testing::ClipboardLog>();
    ClipboardManager clipboard_{std::make_unique<testing::RecordingClipboard>(clipboard_log_)};
    StatusLog statuses_;
    std::unique_ptr<HostSession> session_;
};

}  // namespace quillfen::host_session_testing
