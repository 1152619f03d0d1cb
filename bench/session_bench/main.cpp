// The host engine end to end: a private 1920 x 1080 Xvfb whose screen changes continuously
// (a new photo-like picture every 15 ms), the engine grabbing it through MIT-SHM and moving
// the pointer through XTest, a relay in this process and a viewer on loopback. For the
// presets "balanced" and "high":
//   - frames per second delivered to the viewer;
//   - median and p95 milliseconds from a change of the screen to the arrival of the first
//     frame that shows it;
//   - the host's CPU per frame (every thread of this process except the relay's, the
//     viewer's, the painter's and the pointer watcher's);
//   - input latency: from a MOUSE_MOVE sent by the viewer to the pointer being there, while
//     the frames stream.
// Then, at "balanced", a 100 MiB download and 100 MiB uploads (offered at 100 MB/s, twice the
// target) through the relay while the screen streams: MB/s each way and the frame rate meanwhile.
// Targets: >= 30 fps at balanced (the engine's pacing, less 2% for the timer's wake-up),
// change-to-arrival median < 40 ms, input latency median < 15 ms; the download within 90% of
// its pacing bound (64 KiB per 5 ms pause plus send time: about 12 MB/s), the upload at least
// 50 MB/s, and more than 20 fps during either. Exits 1 when one is missed. Run a Release build.
#include "common/no_privacy_screen.hpp"
#include "common/proc_stats.hpp"
#include "common/sample_stats.hpp"
#include "file_transfer.hpp"
#include "frame_marker.hpp"
#include "common/moving_scene.hpp"
#include "pointer_watch.hpp"

#include "app/config_store.hpp"
#include "core/capture/screen_capture_engine.hpp"
#include "core/clipboard/clipboard_manager.hpp"
#include "core/file_manager/remote_file_manager.hpp"
#include "core/config/app_config.hpp"
#include "core/input_handler/input_injector.hpp"
#include "core/privacy_screen/privacy_control.hpp"
#include "network/host_session/host_session.hpp"
#include "network/relay_server/relay_server.hpp"
#include "platform/linux/input_sink_xtest.hpp"
#include "platform/linux/screen_grabber_x11.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_test_client.hpp"
#include "support/xvfb_display.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

using namespace quillfen;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kWarmUp = 2s;
constexpr auto kWindow = 10s;
// The shortest gap between two moves; measure() also waits for the previous one to be settled.
constexpr auto kMovePeriod = 50ms;

// 29.4 fps.
constexpr double kTargetFps = 30 * 0.98;
constexpr double kTargetChangeMs = 40;
constexpr double kTargetInputMs = 15;

// A whole number of the 1 MiB blocks that make_transfer_source() writes.
constexpr std::uintmax_t kTransferBytes = 100 * 1024 * 1024;
// 10.8 MB/s.
constexpr double kTargetDownloadMBps = 0.9 * 12;
constexpr double kTargetUploadMBps = 50;
constexpr double kTargetTransferFps = 20;


// A thread whose CPU time is not the host's.
class BenchThread {
public:
    // Returns only once the new thread has put its id into `not_host`, so no CPU reading taken
    // later can charge it to the host. The wait also makes the references to `started` and `mutex`
    // sound: the thread is done with both by then. The body is moved into the thread because the
    // parameter ends with the constructor.
    template <class Body>
    BenchThread(std::set<pid_t>& not_host, std::mutex& mutex, Body body) {
        std::atomic<bool> started{false};
        thread_ = std::thread([&, body = std::move(body)]() mutable {
            {
                std::lock_guard lock(mutex);
                not_host.insert(gettid());
            }
            started = true;
            body();
        });
        while (!started) std::this_thread::yield();
    }
    // Joins, so whatever keeps the body running has to be ended before this object goes out of
    // scope.
    ~BenchThread() { thread_.join(); }

private:
    std::thread thread_;
};

struct PresetResult {
    const char* preset;
    double fps = 0;
    std::vector<double> change_ms;
    // CPU of all host threads together, divided by the frames that arrived.
    double host_cpu_ms_per_frame = 0;
    // A share of one core: 0.5 is half a core, and several busy threads can take it above 1.
    double host_cpu_share = 0;
    std::vector<double> input_ms;
    // Frames that arrived in the window but could not be tied to a painted step. They count
    // towards fps, not towards change_ms.
    int unmatched_frames = 0;
};

// Owns the display, scene, relay and engine parts, and runs the measurement on four helper
// threads' worth of work: relay, painter, viewer and pointer watcher. Their ids, and that of the
// constructing thread, are collected in not_host_; every other thread of the process is taken for
// the host's.
class SessionBench {
public:
    SessionBench()
        : scene_(display_.name(), bench::kSceneWidth, bench::kSceneHeight), pointer_(display_.name()),
          relay_(relay_io_, "127.0.0.1", 0),
          capture_([this] { return open_screen_grabber_x11(display_.name().c_str()); }, 1, 1.0, 70, 30),
          injector_(open_input_sink_xtest(display_.name().c_str())) {
        // The constructing thread only sets up and waits, so its CPU is left out as well.
        not_host_.insert(gettid());
        not_host_.insert(pointer_.thread_id());
        // Started before run() puts a thread on relay_io_, so that thread finds work waiting
        // instead of returning at once.
        relay_.start();
    }

    bool run() {
        std::atomic<bool> stop{false};
        BenchThread relay_thread(not_host_, mutex_, [&] { relay_io_.run(); });
        BenchThread painter(not_host_, mutex_, [&] {
            // Steps are due at fixed times from here, so the time a step takes to paint does not
            // stretch the interval.
            auto next = Clock::now();
            while (!stop) {
                scene_.step();
                next += bench::kSceneStep;
                std::this_thread::sleep_until(next);
            }
        });
        HostSessionOptions options;
        // The relay was given port 0, which lets the system choose, so the real port has to be
        // asked for.
        options.relay_url = "ws://127.0.0.1:" + std::to_string(relay_.port());
        HostSession session(config_, capture_, injector_, privacy_, file_manager_, clipboard_, options);
        session.start();

        std::vector<PresetResult> results;
        bench::TransferRun transfers;
        // An exception must not leave a thread's body, or the program terminates. It is carried
        // across in this pointer and rethrown once everything has been stopped.
        std::exception_ptr failure;
        {
            // The enclosing block ends by joining this thread, so `results`, `transfers` and
            // `failure` are read only after their one writer is gone.
            BenchThread viewer_thread(not_host_, mutex_, [&] {
                try {
                    {
                        // This viewer lives in a block of its own, so it has left before the
                        // transfer viewer pairs with the same host.
                        const auto viewer = pair_viewer(session);
                        for (const char* preset : {"balanced", "high"}) results.push_back(measure(*viewer, preset));
                        // The loop above left the host at "high", while the transfers are meant to
                        // run at "balanced".
                        viewer->send_packet(MessageType::QUALITY_CHANGE, {{"preset", "balanced"}});
                        viewer->receive_packet(200ms);
                    }
                    // The source file is written while the arguments are evaluated, before the
                    // transfer's clock starts.
                    transfers = bench::measure_transfers(
                        {{"127.0.0.1", relay_.port()}, digits_of(session.host_id()), session.passcode()},
                        make_transfer_source(), config_dir_.path() / "uploaded.bin");
                } catch (...) {
                    failure = std::current_exception();
                }
            });
        }
        // Everything is stopped before a failure is rethrown: leaving the function joins the
        // painter and relay threads, which would wait for ever if still running.
        session.stop();
        stop = true;
        // Posted, so that the relay is stopped on the thread that runs it.
        boost::asio::post(relay_io_, [this] { relay_.stop(); });
        if (failure) std::rethrow_exception(failure);
        // A plain & evaluates both sides, so the transfers are printed even when a preset missed
        // its target.
        return report(results) & report(transfers);
    }

private:
    // The relay is asked for the bare digits: "123 456 789" becomes "123456789".
    static std::string digits_of(const std::string& id) {
        std::string digits;
        for (char c : id) {
            if (c >= '0' && c <= '9') digits += c;
        }
        return digits;
    }

    std::filesystem::path make_transfer_source() {
        const auto path = config_dir_.path() / "download.bin";
        std::ofstream file(path, std::ios::binary);
        std::vector<char> block(1024 * 1024);
        for (std::uintmax_t written = 0; written < kTransferBytes; written += block.size()) {
            // `written >> 20` is the number of the block, so the 100 blocks hold the values 0 to
            // 99.
            std::fill(block.begin(), block.end(), static_cast<char>(written >> 20));
            file.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        // Flushing brings out write errors still hidden by buffering, such as a full disk.
        if (!file.flush()) throw std::runtime_error("cannot write the download's file");
        return path;
    }

    std::unique_ptr<testing::WsTestClient> pair_viewer(HostSession& session) {
        auto viewer = testing::pair_with_host([this] { return testing::WsTestClient::connect(relay_.port()); },
                                              digits_of(session.host_id()), session.passcode());
        if (!viewer) throw std::runtime_error("the viewer could not pair with the host");
        return viewer;
    }

    // Streams with `preset` for the warm-up and the window; moves the pointer now and then.
    PresetResult measure(testing::WsTestClient& viewer, const char* preset) {
        PresetResult result{preset};
        viewer.send_packet(MessageType::QUALITY_CHANGE, {{"preset", preset}});
        // The preset is requested first, so the change settles during the warm-up.
        const auto window_start = Clock::now() + kWarmUp;
        const auto window_end = window_start + kWindow;
        bool recording = false;
        std::map<pid_t, double> cpu_at_start;
        int frames = 0;
        int move = 0;
        auto next_move = Clock::now();
        while (Clock::now() < window_end) {
            // Runs once, on the first pass after the warm-up. It takes the CPU baseline and throws
            // away the pointer arrivals collected so far.
            if (!recording && Clock::now() >= window_start) {
                recording = true;
                cpu_at_start = bench::thread_cpu_seconds();
                pointer_.take_arrivals();
            }
            // One move at a time: a new target while the last is pending would leave unclear which
            // one an arrival belongs to.
            if (Clock::now() >= next_move && !pointer_.is_pending()) {
                next_move = Clock::now() + kMovePeriod;
                move_pointer(viewer, ++move);
            }
            // The short wait lets moves go out on time even when no frame comes.
            const Packet packet = viewer.receive_packet(20ms);
            if (packet.type != "screen_frame") continue;
            // Stamped before the marker is decoded, so the viewer's own decoding does not count as
            // latency.
            const auto arrived = Clock::now();
            if (!recording) continue;
            // Counted before the marker is looked at, so an unreadable frame still counts as
            // delivered.
            ++frames;
            const auto marker = markers_.read(packet.payload);
            const auto shown = marker ? scene_.shown_at(*marker, arrived) : std::nullopt;
            if (!shown) {
                ++result.unmatched_frames;
                continue;
            }
            result.change_ms.push_back(std::chrono::duration<double, std::milli>(arrived - *shown).count());
        }
        const auto cpu_at_end = bench::thread_cpu_seconds();
        const double seconds = std::chrono::duration<double>(kWindow).count();
        result.fps = frames / seconds;
        const double host_cpu = host_cpu_seconds(cpu_at_start, cpu_at_end);
        result.host_cpu_share = host_cpu / seconds;
        // With 3 s of host CPU and 300 frames in the 10 s window, the share is 0.3 and each frame
        // cost 10 ms. Without frames the figure stays 0.
        result.host_cpu_ms_per_frame = frames ? host_cpu * 1000 / frames : 0;
        result.input_ms = pointer_.take_arrivals();
        return result;
    }

    // Sends a move to the next of a row of targets far apart, and has it timed.
    void move_pointer(testing::WsTestClient& viewer, int move) {
        // Move 1 goes to (573, 461) and move 2 to (946, 672). The remainders keep x within 200 to
        // 1699 and y within 250 to 949, well inside the screen.
        const int x = 200 + (move * 373) % 1500;
        const int y = 250 + (move * 211) % 700;
        const auto sent = Clock::now();
        // Positions travel as fractions of the screen. The added half aims at the middle of the
        // pixel, so a tiny rounding error cannot tip it into the neighbouring one.
        viewer.send_packet(MessageType::MOUSE_MOVE, {{"x", (x + 0.5) / bench::kSceneWidth}, {"y", (y + 0.5) / bench::kSceneHeight}});
        pointer_.expect(x, y, sent);
    }

    // Adds up what each host thread used between two readings. A thread absent from the first
    // reading started later and counts in full; one absent from the second has ended and is left
    // out. The lock guards not_host_, which BenchThreads extend from their own threads.
    double host_cpu_seconds(const std::map<pid_t, double>& start, const std::map<pid_t, double>& end) {
        std::lock_guard lock(mutex_);
        double seconds = 0;
        for (const auto& [tid, used] : end) {
            if (not_host_.contains(tid)) continue;
            const auto before = start.find(tid);
            seconds += used - (before == start.end() ? 0.0 : before->second);
        }
        return seconds;
    }

    bool report(const std::vector<PresetResult>& results) {
        bool ok = true;
        std::printf("session_bench: %d x %d Xvfb, screen changing every %lld ms, %lld s per preset after %lld s warm-up\n",
                    bench::kSceneWidth, bench::kSceneHeight, static_cast<long long>(bench::kSceneStep.count()),
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kWindow).count()),
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kWarmUp).count()));
        std::printf("%-9s %7s %14s %11s %14s %10s %14s %11s %9s\n", "preset", "fps", "change med ms", "change p95",
                    "host CPU ms/fr", "host core", "input med ms", "input p95", "unmatched");
        for (const PresetResult& r : results) {
            const double change_median = bench::median(r.change_ms);
            const double input_median = bench::median(r.input_ms);
            std::printf("%-9s %7.1f %14.1f %11.1f %14.2f %9.0f%% %14.2f %11.2f %9d\n", r.preset, r.fps, change_median,
                        bench::percentile(r.change_ms, 0.95), r.host_cpu_ms_per_frame, r.host_cpu_share * 100,
                        input_median, bench::percentile(r.input_ms, 0.95), r.unmatched_frames);
            // The frame rate is a target for "balanced" only; the two latency targets below hold
            // for both presets.
            if (std::string(r.preset) == "balanced" && r.fps < kTargetFps) {
                std::printf("  target missed: %.1f fps at balanced (>= %.1f)\n", r.fps, kTargetFps);
                ok = false;
            }
            if (change_median >= kTargetChangeMs) {
                std::printf("  target missed: change-to-arrival median %.1f ms (< %.0f)\n", change_median, kTargetChangeMs);
                ok = false;
            }
            if (input_median >= kTargetInputMs) {
                std::printf("  target missed: input latency median %.2f ms (< %.0f)\n", input_median, kTargetInputMs);
                ok = false;
            }
        }
        // Printed for information; lost moves do not affect the result.
        std::printf("pointer moves lost (not there within 1 s): %d\n", pointer_.lost());
        return ok;
    }

    static bool report(const bench::TransferRun& run) {
        bool ok = true;
        auto line = [&](const char* direction, const bench::TransferFigures& figures, double target) {
            // Rate times seconds gives back the bytes moved, so for uploads the MiB figure is the
            // sum of all repeats: three of them print as 300.
            std::printf("%-8s %5.0f MiB in %5.1f s: %6.1f MB/s (target >= %.1f), %5.1f fps meanwhile (target > %.0f)\n",
                        direction, figures.megabytes_per_second * figures.seconds * 1e6 / (1024 * 1024), figures.seconds, figures.megabytes_per_second, target, figures.frames_per_second,
                        kTargetTransferFps);
            // The speed may equal its target, but the frame rate has to be above its own.
            if (figures.megabytes_per_second < target || figures.frames_per_second <= kTargetTransferFps) {
                std::printf("  target missed: %s\n", direction);
                ok = false;
            }
        };
        line("download", run.download, kTargetDownloadMBps);
        line("upload", run.upload, kTargetUploadMBps);
        return ok;
    }

    // Members are built in this order and destroyed in reverse. The display comes first because
    // the scene, pointer watch, grabber and input sink open it by name, and relay_io_ precedes the
    // relay that runs on it.
    testing::XvfbDisplay display_;
    testing::TempDir config_dir_;
    bench::MovingScene scene_;
    bench::PointerWatch pointer_;
    bench::FrameMarkerReader markers_;
    boost::asio::io_context relay_io_{1};
    RelayServer relay_;
    AppConfig config_ = make_config_store(config_dir_.path());
    ScreenCaptureEngine capture_;
    InputInjector injector_;
    bench::NoPrivacyScreen privacy_;
    RemoteFileManager file_manager_;
    ClipboardManager clipboard_{nullptr};  // nothing is copied here
    std::mutex mutex_;
    std::set<pid_t> not_host_;
};

}  // namespace

// Exits 0 when all targets are met, 1 when one is missed and 2 when the bench itself failed.
int main() {
    try {
        SessionBench bench;
        return bench.run() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "session_bench: %s\n", e.what());
        return 2;
    }
}
