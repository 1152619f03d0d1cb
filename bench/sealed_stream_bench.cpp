// What sealing costs the host per frame: the host engine in this process streams a 1920 x 1080
// photo-like screen that changes on every grab (so every pass captures, scales, encodes and
// sends a whole frame) to a scripted relay in this process, whose viewer takes the frames plain,
// or pairs through the key exchange and opens them. Plain and sealed rounds alternate; for each,
// the CPU seconds of the engine's thread per frame delivered. Printed: the median of each, their
// difference, and the direct cost of wrapping one such frame for the wire with and without
// sealing (packet_message against sealed_packet_message, same frame), as a share of the
// engine's CPU per frame. No targets: a measurement. Run a Release build.
#include "common/no_privacy_screen.hpp"
#include "common/photo_like.hpp"
#include "common/proc_stats.hpp"
#include "common/sample_stats.hpp"

#include "app/config_store.hpp"
#include "core/capture/screen_capture_engine.hpp"
#include "core/clipboard/clipboard_manager.hpp"
#include "core/config/app_config.hpp"
#include "core/e2e/password_handshake.hpp"
#include "core/file_manager/remote_file_manager.hpp"
#include "core/input_handler/input_injector.hpp"
#include "core/privacy_screen/privacy_control.hpp"
#include "network/host_session/host_session.hpp"
#include "network/host_session/relay_connection.hpp"
#include "network/host_session/viewer_link.hpp"
#include "support/recording_clipboard.hpp"
#include "support/recording_input_sink.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_test_client.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

using namespace quillfen;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One picture is 1920 x 1080 x 4 = 8,294,400 bytes, so the six kept by run() take about 50 MB.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kPictures = 6;
constexpr int kRounds = 5;  // of each kind
constexpr auto kWarmUp = 1s;
constexpr auto kWindow = 4s;
// The digits of the host_id that run() configures, without its spaces. The viewer's side of the
// exchange starts from these and kPassword, the host's side from its configuration, so a change
// here has to be made in run() too.
constexpr const char* kPartnerDigits = "123456789";
constexpr const char* kPassword = "2468";

// A screen that shows the next of a few photo-like pictures at every grab.
class ChangingScreen final : public ScreenGrabber {
public:
    // Keeps a reference only: the pictures have to outlive every grabber made from them.
    explicit ChangingScreen(const std::vector<std::vector<std::uint8_t>>& pictures) : pictures_(pictures) {}
    // The same rectangle twice, so a caller that picks either entry gets the whole picture.
    std::vector<MonitorRect> monitors() const override { return {kScreen, kScreen}; }
    MonitorRect primary_monitor() const override { return kScreen; }
    // Ignores the rectangle asked for and always hands out a whole picture. The image points into
    // the shared pictures without a copy, with rows 1920 * 4 = 7,680 bytes apart. After the sixth
    // picture the index wraps: grab 7 shows picture 0 again.
    std::optional<ScreenImage> grab(const MonitorRect&) override {
        const auto& picture = pictures_[next_++ % pictures_.size()];
        return ScreenImage{picture.data(), kWidth, kHeight, std::ptrdiff_t{kWidth} * 4};
    }

private:
    static constexpr MonitorRect kScreen{0, 0, kWidth, kHeight};
    const std::vector<std::vector<std::uint8_t>>& pictures_;
    std::size_t next_ = 0;
};


// Waits up to 5 s for a packet of `type` and drops whatever else comes first, such as frames still
// streaming. The short receives let the deadline be looked at again even when the host is silent.
Packet next_of(testing::WsTestClient& relay, const char* type) {
    const auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline) {
        Packet packet = relay.receive_packet(100ms);
        if (packet.type == type) return packet;
    }
    throw std::runtime_error(std::string("no ") + type + " from the host");
}

// The viewer's side of a sealed session: the exchange for `attempt`, then the pairing.
e2e::ViewerResult pair_sealed(testing::WsTestClient& relay, std::int64_t attempt) {
    // The steps are strictly ordered: start, the host's share, the viewer's share, the host's
    // answer to it, the viewer's confirmation, the verdict. Each carries the same attempt number,
    // and each host message is awaited before the next is sent.
    relay.send_packet(MessageType::SECURE_HANDSHAKE, {{"attempt", attempt}, {"step", "start"}});
    e2e::ViewerHandshake viewer(kPartnerDigits, kPassword, e2e::ViewerRandom::fresh());
    const auto share = viewer.share(next_of(relay, "secure_handshake").payload);
    relay.send_packet(MessageType::SECURE_HANDSHAKE, {{"attempt", attempt}, {"step", "share"}}, share.value());
    // The host's second handshake message completes the exchange; an empty result means the two
    // sides did not agree.
    std::optional<e2e::ViewerResult> result = viewer.finish(next_of(relay, "secure_handshake").payload);
    if (!result) throw std::runtime_error("the exchange failed");
    relay.send_packet(MessageType::SECURE_HANDSHAKE, {{"attempt", attempt}, {"step", "confirm"}}, result->confirm);
    // A verdict without the field counts as a refusal.
    if (!next_of(relay, "secure_verdict").data.value("accepted", false)) throw std::runtime_error("verdict false");
    // Announced only after an accepted verdict, with the attempt it belongs to, unlike the plain
    // announcement in run(), which names neither an attempt nor `secure`.
    relay.send_packet(MessageType::PARTNER_CONNECTED,
                      {{"mode", "remote_control"}, {"viewer_info", Json::object()}, {"attempt", attempt}, {"secure", true}});
    // The caller needs the opener inside the result to read the frames that follow.
    return std::move(*result);
}

// Sums the running CPU totals of the given threads. A single value says little; measure() takes
// the difference of two readings. A thread that has ended is no longer listed and adds nothing.
double cpu_of(const std::set<pid_t>& threads) {
    double seconds = 0;
    for (const auto& [tid, cpu] : bench::thread_cpu_seconds()) {
        if (threads.contains(tid)) seconds += cpu;
    }
    return seconds;
}

// run() compares two of these sets to find the threads that starting the session added.
std::set<pid_t> thread_ids() {
    std::set<pid_t> ids;
    for (const auto& [tid, cpu] : bench::thread_cpu_seconds()) ids.insert(tid);
    return ids;
}

// One round's figures, taken over the window alone; the warm-up is not in them.
struct Round {
    double cpu_ms_per_frame = 0;
    double frames_per_second = 0;
    double mean_frame_bytes = 0;
};

// Takes frames for the warm-up and the window; the host's CPU per frame over the window.
Round measure(testing::WsTestClient& relay, std::optional<e2e::PacketOpener>& opener, const std::set<pid_t>& host) {
    // Receives for `span`, returns the number of frames and adds their payload sizes to `bytes`.
    // Waiting 100 ms at a time keeps a stalled stream from holding the loop much past its end.
    const auto take = [&](Clock::duration span, double& bytes) {
        int frames = 0;
        const auto end = Clock::now() + span;
        while (Clock::now() < end) {
            const std::optional<testing::ReceivedMessage> message = relay.receive(100ms);
            if (!message) continue;
            Packet packet = deserialize_packet(message->bytes);
            // In a sealed round the real type only shows once the packet is opened, so this comes
            // before the check for frames. A plain packet here ends the bench, as the round would
            // otherwise measure something other than sealing.
            if (opener) {
                if (packet.type != "sealed") throw std::runtime_error("a plain packet in a sealed session");
                const std::optional<Bytes> inner = opener->open(packet.payload);
                if (!inner) throw std::runtime_error("a frame did not open");
                packet = deserialize_packet(*inner);
            }
            if (packet.type != "screen_frame") continue;
            ++frames;
            // The size is that of the unwrapped payload, so plain and sealed rounds report
            // comparable frame sizes.
            bytes += static_cast<double>(packet.payload.size());
        }
        return frames;
    };
    double ignored = 0;
    take(kWarmUp, ignored);
    // Read after the warm-up, so that pairing and the first frames do not weigh on the CPU per
    // frame.
    const double cpu_before = cpu_of(host);
    double bytes = 0;
    const int frames = take(kWindow, bytes);
    const double cpu = cpu_of(host) - cpu_before;
    // Has to come before the divisions by `frames` below.
    if (frames == 0) throw std::runtime_error("no frames");
    // With 0.6 s of CPU and 120 frames in the 4 s window: 0.6 * 1000 / 120 = 5 ms per frame, and
    // 120 / 4 = 30 fps.
    return {cpu * 1000 / frames, frames / std::chrono::duration<double>(kWindow).count(), bytes / frames};
}

// Median microseconds to wrap a frame of `bytes` for the wire, plain and sealed.
std::pair<double, double> wrap_us(std::size_t bytes) {
    // Only the size matches a real frame; the content is one repeated byte.
    const Bytes jpeg(bytes, 0x5a);
    const Json metadata = {{"seq", 1}, {"width", kWidth}, {"height", kHeight}, {"bytes_len", bytes}};
    e2e::PacketSealer sealer(Bytes(e2e::CHANNEL_KEY_BYTES, 3));
    std::vector<double> plain, sealed;
    // Plain and sealed wraps take turns within one loop, so a slow spell of the machine touches
    // both sets of samples alike.
    for (int i = 0; i < 400; ++i) {
        auto start = Clock::now();
        WebSocketMessage a = packet_message(MessageType::SCREEN_FRAME, metadata, jpeg);
        plain.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        start = Clock::now();
        WebSocketMessage b = sealed_packet_message(sealer, MessageType::SCREEN_FRAME, metadata, jpeg);
        sealed.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        // Tolerates a sealed message up to 64 bytes shorter than the plain one plus the tag, since
        // the two are framed differently; a larger shortfall means part of the frame is missing.
        if (a.size() + e2e::SEAL_TAG_BYTES > b.size() + 64) throw std::runtime_error("odd sizes");
    }
    return {bench::median(plain), bench::median(sealed)};
}

int run() {
    std::vector<std::vector<std::uint8_t>> pictures;
    for (int i = 0; i < kPictures; ++i) {
        const std::vector<std::uint32_t> pixels = bench::photo_like(kWidth, kHeight, i * 7);
        // Starts zeroed, and the loop leaves every fourth byte that way.
        std::vector<std::uint8_t> bgrx(pixels.size() * 4);
        for (std::size_t p = 0; p < pixels.size(); ++p) {
            // Lowest byte first: the pixel 0x00112233 becomes the bytes 33 22 11 00.
            bgrx[p * 4 + 0] = static_cast<std::uint8_t>(pixels[p]);
            bgrx[p * 4 + 1] = static_cast<std::uint8_t>(pixels[p] >> 8);
            bgrx[p * 4 + 2] = static_cast<std::uint8_t>(pixels[p] >> 16);
        }
        pictures.push_back(std::move(bgrx));
    }

    testing::TempDir home;
    AppConfig config = make_config_store(home.path());
    config.set("host_id", "123 456 789");
    config.set("permanent_password", kPassword);
    config.set("quality", "balanced");
    // The factory may run on the engine's side at a later time and captures `pictures` by
    // reference, which is why they are built first and live until run() returns.
    ScreenCaptureEngine capture([&] { return std::make_unique<ChangingScreen>(pictures); });
    // Input goes to a recording sink instead of a real screen, and the wait function does nothing,
    // so no injected pause can take time.
    InputInjector injector(std::make_unique<testing::RecordingInputSink>(std::make_shared<testing::InputLog>()),
                           [](std::chrono::milliseconds) {});
    bench::NoPrivacyScreen privacy;
    RemoteFileManager files;
    ClipboardManager clipboard(std::make_unique<testing::RecordingClipboard>(std::make_shared<testing::ClipboardLog>()));
    testing::WsTestListener listener;
    HostSessionOptions options;
    options.relay_url = listener.url();

    // Taken just before the session exists, so that threads already running are not charged to the
    // engine.
    const std::set<pid_t> before = thread_ids();
    HostSession session(config, capture, injector, privacy, files, clipboard, options);
    session.start();
    // Gives the session's thread time to start and be listed before the second look at the
    // threads.
    std::this_thread::sleep_for(100ms);
    std::set<pid_t> host;  // the engine's thread(s): started by the session, before the relay's
    for (const pid_t tid : thread_ids()) {
        if (!before.contains(tid)) host.insert(tid);
    }
    // Accepting comes after the thread sets are compared; a thread started for the relay's end of
    // the connection would otherwise count as the engine's.
    const auto relay = listener.accept();
    if (!relay) throw std::runtime_error("the host never connected");
    next_of(*relay, "register_host");
    relay->send_packet(MessageType::REGISTER_HOST_ACK, {{"success", true}, {"host_id", kPartnerDigits}});

    std::vector<double> plain_ms, sealed_ms, plain_fps, sealed_fps;
    double frame_bytes = 0;
    std::int64_t attempt = 0;
    // Ten rounds, even ones plain and odd ones sealed, so warming or throttling of the machine
    // spreads over both kinds.
    for (int round = 0; round < kRounds * 2; ++round) {
        const bool sealed = round % 2 == 1;
        // Left empty in a plain round, which is how measure() knows not to unwrap.
        std::optional<e2e::PacketOpener> opener;
        if (sealed) {
            opener.emplace(std::move(pair_sealed(*relay, ++attempt).opener));
        } else {
            relay->send_packet(MessageType::PARTNER_CONNECTED, {{"mode", "remote_control"}, {"viewer_info", Json::object()}});
        }
        const Round result = measure(*relay, opener, host);
        (sealed ? sealed_ms : plain_ms).push_back(result.cpu_ms_per_frame);
        (sealed ? sealed_fps : plain_fps).push_back(result.frames_per_second);
        // The largest mean of all rounds; it sets the frame size for the wrapping test below.
        frame_bytes = std::max(frame_bytes, result.mean_frame_bytes);
        std::printf("round %2d %-6s %.2f ms CPU per frame, %.1f fps, %.0f KiB a frame\n", round + 1,
                    sealed ? "sealed" : "plain", result.cpu_ms_per_frame, result.frames_per_second,
                    result.mean_frame_bytes / 1024);
        // The session ends here and the loop below reads until 300 ms pass in silence, so that no
        // frame of this round is taken for one of the next.
        relay->send_packet(MessageType::PARTNER_DISCONNECTED);
        // Whatever the last session still had on its way.
        while (relay->receive(300ms)) {
        }
    }
    // Stopped before the wrapping test, so the engine's own work does not compete with it for the
    // CPU.
    session.stop();

    const double plain = bench::median(plain_ms);
    const double sealed = bench::median(sealed_ms);
    std::printf("\nengine CPU per frame, median of %d rounds: plain %.2f ms (%.1f fps), sealed %.2f ms (%.1f fps)\n",
                kRounds, plain, bench::median(plain_fps), sealed, bench::median(sealed_fps));
    // Plain 5.00 ms and sealed 5.10 ms print as +0.100 ms and +2.0%.
    std::printf("difference: %+.3f ms per frame (%+.1f%% of the sealed figure)\n", sealed - plain,
                100 * (sealed - plain) / sealed);
    const auto [wrap_plain, wrap_sealed] = wrap_us(static_cast<std::size_t>(frame_bytes));
    std::printf("wrapping a %.0f KiB frame for the wire, median: plain %.1f us, sealed %.1f us (%+.1f us)\n",
                frame_bytes / 1024, wrap_plain, wrap_sealed, wrap_sealed - wrap_plain);
    // Microseconds are turned into milliseconds first: 50 us more per wrap against 5 ms per frame
    // is 50 / 1000 / 5 = 1%.
    std::printf("sealing's share of the engine's CPU per frame: %.2f%%\n",
                100 * (wrap_sealed - wrap_plain) / 1000 / sealed);
    // A fixed size beside the measured one, which depends on how well the pictures compress.
    const auto [wrap_plain_256, wrap_sealed_256] = wrap_us(256 * 1024);
    std::printf("a 256 KiB frame: plain %.1f us, sealed %.1f us\n", wrap_plain_256, wrap_sealed_256);
    return 0;
}

}  // namespace

// Exits 0 after a full measurement and 2 when anything threw.
int main() {
    try {
        return run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sealed_stream_bench: %s\n", e.what());
        return 2;
    }
}
