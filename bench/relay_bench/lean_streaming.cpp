/*
 * Streams screen frames through a relay from a single thread, with as little copying on the client
 * side as Linux allows, and measures the relay's CPU use and the bytes delivered. Setup registers
 * and pairs the clients one after another, then hands their sockets to an edge-triggered epoll
 * set. From there hosts send from one shared memory file with sendfile, while viewers have the
 * kernel drop what arrives. The same event loop runs first for the warm-up and then for the
 * measured window, with CPU snapshots taken around the latter.
 */
#include "lean_streaming.hpp"

#include "bench_packets.hpp"
#include "bench_pairs.hpp"
#include "support/raw_ws_client.hpp"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillfen::bench {

namespace {

using quillfen::testing::RawWsClient;

// The size of the whole packet, before the WebSocket head is put in front of it.
constexpr std::size_t kFrameBytes = 256 * 1024;
// Frames in the shared file: a send never waits for the file's end to wrap around.
constexpr std::size_t kFramesInFile = 4;
constexpr std::size_t kDiscardBytes = 1024 * 1024;
constexpr auto kSetupTimeout = std::chrono::seconds(10);
constexpr int kEventsPerWait = 64;

// An unreadable header, data that is no object and a missing success field all count as a refusal.
// The message type is not looked at.
bool acknowledged(const Bytes& message) {
    const auto header = parse_packet_header(message);
    return header && header->data.is_object() && header->data.value("success", false);
}

struct LeanPair {
    std::unique_ptr<RawWsClient> host;
    std::unique_ptr<RawWsClient> viewer;
    off_t sent_up_to = 0;  // the host's place in the shared file
};

// Each step waits for its answer before the next, since the viewer can only pair with a registered
// id. The next message to arrive is taken as the answer.
LeanPair open_lean_pair(std::uint16_t port, std::size_t index) {
    const std::string id = bench_partner_id('e', index);
    LeanPair pair{std::make_unique<RawWsClient>(port), std::make_unique<RawWsClient>(port)};
    pair.host->send_message(*register_host_packet(id, "1234"));
    if (!acknowledged(pair.host->receive_message(kSetupTimeout))) throw std::runtime_error("registration refused");
    pair.viewer->send_message(*connect_partner_packet(id, "1234"));
    if (!acknowledged(pair.viewer->receive_message(kSetupTimeout))) throw std::runtime_error("pairing refused");
    // Read here because the event loop watches hosts only for room to send and never reads from
    // them.
    pair.host->receive_message(kSetupTimeout);  // PARTNER_CONNECTED
    return pair;
}

// The same masked frames, back to back, in a memory file that sendfile hands to the kernel by page.
int frames_file(std::size_t& file_bytes) {
    const SharedMessage packet = screen_frame_packet(kFrameBytes);
    Bytes one = RawWsClient::frame_head(packet->size());
    one.insert(one.end(), packet->begin(), packet->end());
    const int fd = memfd_create("frames", 0);
    if (fd < 0) throw std::runtime_error("memfd_create failed");
    for (std::size_t i = 0; i < kFramesInFile; ++i) {
        // A write may take only part of the frame, so it goes on from where the last one stopped.
        for (std::size_t written = 0; written < one.size();) {
            const auto n = ::write(fd, one.data() + written, one.size() - written);
            if (n <= 0) throw std::runtime_error("writing the frames file failed");
            written += static_cast<std::size_t>(n);
        }
    }
    file_bytes = one.size() * kFramesInFile;
    return fd;
}

void make_non_blocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

StreamingFigures stream_frames_lean(const RelayUnderTest& relay, std::size_t pair_count, const BenchSettings& settings) {
    std::vector<LeanPair> pairs;
    for (std::size_t i = 0; i < pair_count; ++i) pairs.push_back(open_lean_pair(relay.address.port, i));
    std::size_t file_bytes = 0;
    const int file = frames_file(file_bytes);

    const int epoll = ::epoll_create1(0);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        for (const bool is_host : {true, false}) {
            const int fd = (is_host ? pairs[i].host : pairs[i].viewer)->descriptor();
            // The loops below run until a call reports EAGAIN; on a blocking socket they would
            // stall the one thread that serves every pair.
            make_non_blocking(fd);
            epoll_event event{};
            event.events = (is_host ? EPOLLOUT : EPOLLIN) | EPOLLET;
            // Even numbers are hosts and odd ones viewers: pair 3 has 6 for its host and 7 for its
            // viewer. The event loop gets the pair back by halving and the side from the
            // remainder.
            event.data.u64 = i * 2 + (is_host ? 0 : 1);
            ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
        }
    }

    std::uint64_t received = 0;
    const auto send_what_fits = [&](LeanPair& pair) {
        for (;;) {
            // Given an offset, sendfile advances that and leaves the file's own position alone, so
            // all pairs can share one descriptor while each keeps its own place.
            const auto n = ::sendfile(pair.host->descriptor(), file, &pair.sent_up_to,
                                      file_bytes - static_cast<std::size_t>(pair.sent_up_to));
            // A full socket is the normal way out. Stopping earlier would be wrong with edge
            // triggering, as no new event need come while there is still room.
            if (n < 0) return errno == EAGAIN;
            // The file ends on a frame boundary, so starting over continues the stream with a
            // whole frame.
            if (pair.sent_up_to == static_cast<off_t>(file_bytes)) pair.sent_up_to = 0;
        }
    };
    const auto discard_what_came = [&](LeanPair& pair) {
        // MSG_TRUNC leaves this untouched; it is only the room the call names.
        static std::vector<char> unused(kDiscardBytes);
        for (;;) {
            const auto n = ::recv(pair.viewer->descriptor(), unused.data(), kDiscardBytes, MSG_TRUNC);
            if (n > 0) {
                received += static_cast<std::uint64_t>(n);
                continue;
            }
            // Zero means the relay closed the connection, which counts as a failure just like an
            // error other than EAGAIN.
            return n < 0 && errno == EAGAIN;
        }
    };
    const auto run_until = [&](Clock::time_point end) {
        std::array<epoll_event, kEventsPerWait> events;
        while (Clock::now() < end) {
            // The timeout bounds how late the end is noticed when no socket is ready. A run can
            // thus overshoot, which is why the figures divide by the time between the snapshots
            // and not by the configured window.
            const int ready = ::epoll_wait(epoll, events.data(), kEventsPerWait, 100);
            for (int e = 0; e < ready; ++e) {
                LeanPair& pair = pairs[events[e].data.u64 / 2];
                const bool ok = events[e].data.u64 % 2 == 0 ? send_what_fits(pair) : discard_what_came(pair);
                if (!ok) throw std::runtime_error("a connection ended while streaming");
            }
        }
    };
    // Fills the hosts' sockets before the first wait; after that, sending resumes whenever epoll
    // reports room.
    for (auto& pair : pairs) send_what_fits(pair);

    run_until(Clock::now() + settings.warm_up);
    const auto before = take_cpu_snapshot(relay);
    const std::uint64_t received_before = received;
    run_until(Clock::now() + settings.window);
    const auto after = take_cpu_snapshot(relay);
    // Leaves out what arrived during the warm-up. The count is of raw stream bytes, WebSocket
    // heads included.
    const std::uint64_t delivered = received - received_before;
    ::close(epoll);
    ::close(file);

    StreamingFigures figures;
    figures.window = {seconds_between(before.at, after.at), cpu_between(before, after), std::nullopt};
    figures.megabytes_per_second = static_cast<double>(delivered) / 1e6 / figures.window.seconds;
    return figures;
}

}  // namespace quillfen::bench
