#pragma once

#include "common/bench_peer.hpp"
#include "core/protocol/host_key.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillfen::bench {

using PeerPtr = std::shared_ptr<BenchPeer>;

// A registered host and the viewer paired with it.
struct BenchPair {
    PeerPtr host;
    PeerPtr viewer;
};

// A nine-digit Partner ID, distinct per scenario so that scenarios run one after another
// against one long-lived relay never meet each other's leftovers.
std::string bench_partner_id(char scenario, std::size_t index);

// Connects a host and registers it; throws unless the relay acknowledges with success.
boost::asio::awaitable<PeerPtr> open_host(boost::asio::io_context& io, const RelayAddress& relay,
                                          const std::string& host_id);

// Connects a host that registers with `key`, answering the relay's challenge.
boost::asio::awaitable<PeerPtr> open_keyed_host(boost::asio::io_context& io, const RelayAddress& relay,
                                                const std::string& host_id, const HostKey& key);

// Connects a viewer and pairs it with the registered `host`: waits for the viewer's
// acknowledgement and for the host's PARTNER_CONNECTED.
boost::asio::awaitable<PeerPtr> open_viewer(boost::asio::io_context& io, const RelayAddress& relay, BenchPeer& host,
                                            const std::string& host_id);

// Runs task(0) ... task(count - 1) with at most `concurrency` of them at a time; rethrows the first failure.
boost::asio::awaitable<void> for_each_bounded(std::size_t count, std::size_t concurrency,
                                              std::function<boost::asio::awaitable<void>(std::size_t)> task);

// Hosts registered at `relay`, their viewers paired at `viewer_relay` (the same, or another node).
boost::asio::awaitable<std::vector<BenchPair>> open_pairs(boost::asio::io_context& io, const RelayAddress& relay,
                                                          const RelayAddress& viewer_relay,
                                                          char scenario, std::size_t count, std::size_t concurrency);

}  // namespace quillfen::bench
