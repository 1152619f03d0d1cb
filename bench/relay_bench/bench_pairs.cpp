/*
 * Opens hosts and viewers against a relay and pairs them, as coroutines on the caller's
 * io_context. Each opening function connects a peer, sends its request and waits for the named
 * reply, so a peer is handed back only once the relay has accepted it. Opening many pairs runs
 * these steps through a bounded set of workers, which share one index counter and one failure
 * slot. A host has to be registered before its viewer asks for it by id.
 */
#include "bench_pairs.hpp"

#include "bench_packets.hpp"
#include "base/base64.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <stdexcept>

namespace quillfen::bench {

namespace asio = boost::asio;

namespace {

const std::string kPasscode = "4321";

// The data of the next packet of `type`; throws when it reports a failure.
asio::awaitable<Json> expect_packet(BenchPeer& peer, MessageType type) {
    // Packets of other types, and those without a readable header, are dropped on the way. Callers
    // must therefore await a peer's replies in the order they arrive.
    for (;;) {
        const auto header = parse_packet_header(co_await peer.receive());
        if (!header || header->type != wire_string(type)) continue;
        // A reply that has no success field at all is accepted.
        if (header->data.contains("success") && !is_on(header->data["success"])) {
            throw std::runtime_error(std::string(wire_string(type)) + " failed: " + header->data.dump());
        }
        co_return header->data;
    }
}

}  // namespace

// Index 3 of scenario 'e' gives 500000003. The letters 'a' to 'i' keep the id at nine digits, and
// indexes repeat after a hundred million.
std::string bench_partner_id(char scenario, std::size_t index) {
    // The scenario letter picks the leading digit: 'a' -> 1........, 'b' -> 2........
    return std::to_string((scenario - 'a' + 1) * 100'000'000 + index % 100'000'000);
}

asio::awaitable<PeerPtr> open_host(asio::io_context& io, const RelayAddress& relay, const std::string& host_id) {
    auto host = std::make_shared<BenchPeer>(io);
    co_await host->connect(relay);
    host->send(register_host_packet(host_id, kPasscode));
    co_await expect_packet(*host, MessageType::REGISTER_HOST_ACK);
    co_return host;
}

asio::awaitable<PeerPtr> open_keyed_host(asio::io_context& io, const RelayAddress& relay, const std::string& host_id,
                                         const HostKey& key) {
    auto host = std::make_shared<BenchPeer>(io);
    co_await host->connect(relay);
    Json registration = {{"host_id", host_id}, {"passcode", kPasscode}};
    registration["host_key"] = base64_encode(key.public_key());
    host->send(std::make_shared<const Bytes>(serialize_packet(MessageType::REGISTER_HOST, registration)));
    const Json challenge = co_await expect_packet(*host, MessageType::REGISTER_CHALLENGE);
    const auto bytes = base64_decode(challenge.value("challenge", ""));
    if (!bytes) throw std::runtime_error("a registration challenge that is no Base64");
    // The proof is made from the decoded challenge and the host id, so the second request repeats
    // the first one's fields and only adds the proof.
    registration["key_proof"] = base64_encode(key.prove_registration(*bytes, host_id));
    host->send(std::make_shared<const Bytes>(serialize_packet(MessageType::REGISTER_HOST, registration)));
    co_await expect_packet(*host, MessageType::REGISTER_HOST_ACK);
    co_return host;
}

asio::awaitable<PeerPtr> open_viewer(asio::io_context& io, const RelayAddress& relay, BenchPeer& host,
                                     const std::string& host_id) {
    auto viewer = std::make_shared<BenchPeer>(io);
    co_await viewer->connect(relay);
    viewer->send(connect_partner_packet(host_id, kPasscode));
    co_await expect_packet(*viewer, MessageType::CONNECT_PARTNER_ACK);
    // Read from the host's own connection, so nothing else may be receiving on the host meanwhile,
    // or it could take this packet.
    co_await expect_packet(host, MessageType::PARTNER_CONNECTED);
    co_return viewer;
}

asio::awaitable<void> for_each_bounded(std::size_t count, std::size_t concurrency,
                                       std::function<asio::awaitable<void>(std::size_t)> task) {
    const auto executor = co_await asio::this_coro::executor;
    // The workers share these by reference and without locks, so the executor must not run two of
    // them at once.
    std::size_t next = 0;
    std::size_t running = 0;
    std::exception_ptr failure;
    asio::steady_timer all_done(executor, asio::steady_timer::time_point::max());

    // With 5 tasks and 2 workers, indexes 0 and 1 start together and whichever worker ends first
    // takes 2. After a failure no new index is taken, but tasks already running are finished.
    auto worker = [&]() -> asio::awaitable<void> {
        while (!failure && next < count) co_await task(next++);
    };
    const std::size_t workers = std::min(count, std::max<std::size_t>(concurrency, 1));
    for (std::size_t i = 0; i < workers; ++i) {
        ++running;
        asio::co_spawn(executor, worker(), [&](std::exception_ptr error) {
            if (error && !failure) failure = error;
            if (--running == 0) all_done.cancel();
        });
    }
    // The workers refer to this coroutine's locals, so it may not end, even on failure, before the
    // last one has. The timer never expires by itself and serves as a signal; if the workers are
    // done before the wait, the count is already zero and the wait is skipped.
    while (running > 0) {
        boost::system::error_code ignored;
        co_await all_done.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    if (failure) std::rethrow_exception(failure);
}

asio::awaitable<std::vector<BenchPair>> open_pairs(asio::io_context& io, const RelayAddress& relay,
                                                   const RelayAddress& viewer_relay, char scenario, std::size_t count,
                                                   std::size_t concurrency) {
    // Sized beforehand so that each task fills its own slot, whatever order the pairs finish in.
    std::vector<BenchPair> pairs(count);
    co_await for_each_bounded(count, concurrency, [&](std::size_t index) -> asio::awaitable<void> {
        const std::string host_id = bench_partner_id(scenario, index);
        PeerPtr host = co_await open_host(io, relay, host_id);
        PeerPtr viewer = co_await open_viewer(io, viewer_relay, *host, host_id);
        pairs[index] = {std::move(host), std::move(viewer)};
    });
    co_return pairs;
}

}  // namespace quillfen::bench
