/*
 * Plays a viewer that moves files to and from a host through a relay, timing each direction and
 * counting the screen frames that arrive in between. Pairing, download and uploads run one after
 * another as coroutines over a single connection, on an io_context that only the calling thread
 * runs, so the upload's sender and its reader share local variables without locks. Errors thrown
 * in the coroutines reach the caller through a future, and one time limit covers the whole
 * sequence.
 */
#include "file_transfer.hpp"

#include "core/protocol/packet.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <fstream>
#include <stdexcept>

namespace quillfen::bench {

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr std::size_t kChunksInFlight = 8;
// For pairing, the download and all uploads together; the coroutines have no time limits of their
// own.
constexpr auto kTransferLimit = std::chrono::seconds(120);
constexpr auto kShortestUploadTime = std::chrono::seconds(3);
// Bytes per second a viewer offers: twice the upload target. Unpaced, this machine's viewer,
// relay and X server would take the CPU the engine needs for its frames, which measures the
// machine rather than the engine.
constexpr double kUploadPace = 100e6;

SharedMessage packet(MessageType type, const Json& data, const Bytes& payload = {}) {
    return std::make_shared<const Bytes>(serialize_packet(type, data, payload));
}

// `start` is the caller's, so the time includes any wait for the first answer. 104,857,600 bytes
// and 60 frames in 2 s give 52.4 MB/s and 30 fps.
TransferFigures figures(std::uintmax_t bytes, int frames, Clock::time_point start) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {static_cast<double>(bytes) / 1e6 / seconds, frames / seconds, seconds};
}

asio::awaitable<void> pair(BenchPeer& viewer, const Pairing& pairing) {
    co_await viewer.connect(pairing.relay);
    viewer.send(packet(MessageType::CONNECT_PARTNER,
                       {{"partner_id", pairing.partner_id}, {"partner_passcode", pairing.password}}));
    // Anything that arrives before the answer is skipped. An answer without `success` counts as a
    // refusal.
    while (true) {
        const auto header = parse_packet_header(co_await viewer.receive());
        if (header && header->kind == MessageType::CONNECT_PARTNER_ACK) {
            if (!header->data.value("success", false)) throw std::runtime_error("the transfer viewer could not pair");
            co_return;
        }
    }
}

asio::awaitable<TransferFigures> download(BenchPeer& viewer, const std::filesystem::path& source) {
    const auto start = Clock::now();
    viewer.send(packet(MessageType::FILE_DOWNLOAD_REQ, {{"path", source.string()}}));
    std::uintmax_t bytes = 0;
    int frames = 0;
    while (true) {
        const auto message = co_await viewer.receive();
        const auto header = parse_packet_header(message);
        if (!header || !header->kind) continue;
        // Frames share the connection with the chunks, so they are counted here as they pass by.
        if (*header->kind == MessageType::SCREEN_FRAME) ++frames;
        // A successful download ends with its last chunk, so a transfer ack at this point is
        // treated as the host reporting failure.
        if (*header->kind == MessageType::FILE_TRANSFER_ACK) throw std::runtime_error("download failed: " + header->data.dump());
        if (*header->kind != MessageType::FILE_CHUNK) continue;
        // The size comes from the header alone; the chunk's content is neither copied nor
        // compared.
        bytes += header->payload_size;
        if (header->data.value("is_last", false)) break;
    }
    if (bytes != std::filesystem::file_size(source)) throw std::runtime_error("the download lost bytes");
    co_return figures(bytes, frames, start);
}

// One upload of `size` bytes; counts the frames that arrive meanwhile.
asio::awaitable<void> upload_once(BenchPeer& viewer, const std::filesystem::path& target, std::uintmax_t size,
                                  int& frames) {
    // Rounds up: 100 MiB makes 1,600 chunks, and one byte more would make 1,601.
    const std::size_t chunks = static_cast<std::size_t>((size + kChunkBytes - 1) / kChunkBytes);
    bool done = false;
    auto send_chunks = [&]() -> asio::awaitable<void> {
        Bytes payload(kChunkBytes);
        asio::steady_timer pace(co_await asio::this_coro::executor);
        const auto start = Clock::now();
        for (std::size_t i = 0; i < chunks; ++i) {
            // Due times count from the start of the upload, not from the previous chunk, so one
            // late chunk does not slow the rest. Chunk 100 is due after 6,553,600 / 100e6 s, about
            // 65.5 ms.
            pace.expires_at(start + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(static_cast<double>(i * kChunkBytes) / kUploadPace)));
            co_await pace.async_wait(asio::use_awaitable);
            // Only the last chunk can be shorter: of 100,000 bytes, chunk 0 carries 65,536 and
            // chunk 1 the other 34,464.
            payload.resize(std::min<std::uintmax_t>(kChunkBytes, size - i * kChunkBytes));
            std::fill(payload.begin(), payload.end(), static_cast<std::uint8_t>(i));
            viewer.send(packet(MessageType::FILE_CHUNK,
                               {{"path", target.string()}, {"chunk_idx", i}, {"total_chunks", chunks},
                                {"file_size", size}, {"is_last", i + 1 == chunks}},
                               payload));
            // Holds the sender to a short queue, so that chunks do not pile up in the viewer when
            // the relay or host is slower than the pace.
            co_await viewer.drain_to(kChunksInFlight);
        }
    };
    // Runs beside the sender, so frames are read and counted while chunks go out. It ends at the
    // `completed` ack; any other status throws.
    auto receive_ack = [&]() -> asio::awaitable<void> {
        while (!done) {
            const auto header = parse_packet_header(co_await viewer.receive());
            if (!header || !header->kind) continue;
            if (*header->kind == MessageType::SCREEN_FRAME) ++frames;
            if (*header->kind != MessageType::FILE_TRANSFER_ACK) continue;
            if (header->data.value("status", "") != "completed") throw std::runtime_error("upload failed: " + header->data.dump());
            done = true;
        }
    };
    using namespace asio::experimental::awaitable_operators;
    // Waits for both to finish; if one throws, the other is cancelled. Both lambdas work on locals
    // of this coroutine, which stay alive until then.
    co_await (send_chunks() && receive_ack());
    if (std::filesystem::file_size(target) != size) throw std::runtime_error("the upload's file has the wrong size");
}

// Uploads are much faster than the frame interval allows a frame rate to be read from one, so
// the upload is repeated until the frames have had a few seconds to arrive.
asio::awaitable<TransferFigures> upload(BenchPeer& viewer, const std::filesystem::path& target, std::uintmax_t size) {
    const auto start = Clock::now();
    int frames = 0;
    std::uintmax_t bytes = 0;
    // The limit is checked only between whole uploads. At the full pace 100 MiB takes about 1.05
    // s, so the third upload, ending near 3.15 s, is the last.
    do {
        co_await upload_once(viewer, target, size, frames);
        bytes += size;
    } while (Clock::now() - start < kShortestUploadTime);
    co_return figures(bytes, frames, start);
}

}  // namespace

TransferRun measure_transfers(const Pairing& pairing, const std::filesystem::path& source,
                              const std::filesystem::path& upload_target) {
    asio::io_context io{1};
    BenchPeer viewer(io);
    // The future keeps the result or the exception. The lambda's references stay valid because the
    // io_context is run below, inside this function.
    auto run = asio::co_spawn(
        io,
        [&]() -> asio::awaitable<TransferRun> {
            co_await pair(viewer, pairing);
            TransferRun result;
            result.download = co_await download(viewer, source);
            result.upload = co_await upload(viewer, upload_target, std::filesystem::file_size(source));
            viewer.close();
            co_return result;
        },
        asio::use_future);
    // Returns early once the coroutine is done. The future is then asked without waiting, because
    // nothing runs the io_context any more and an unfinished transfer could never complete.
    io.run_for(kTransferLimit);
    if (run.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        throw std::runtime_error("the transfers did not finish in time");
    }
    return run.get();
}

}  // namespace quillfen::bench
