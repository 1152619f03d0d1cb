#pragma once

#include "network/relay_cluster/redis_client.hpp"
#include "network/relay_server/cluster_directory.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace quillfen {

// The cluster's directory in Redis. Each rule runs as one Lua script, so a step is one round trip
// and atomic however many nodes race. The Redis database is the cluster's alone. Keys, as short
// as can be because there are one or two per host (with a nine-digit ID a key's name fits Redis's
// 16-byte allocation):
//   h<id>       the node holding the ID, expiring ENTRY_LIFETIME after its last renewal
//   k<id>       what the ID is bound to: the first 16 bytes of the host key's SHA-256, which
//               no one can match with another key, in a third less memory than the key
//   d<address>  the IDs whose hosts from that address left, by time of leaving (a bound per address)
//   D           every ID whose host left, by time of leaving (a bound for the whole cluster)
//   l<address>  the address's recent lookups of unknown IDs
class RedisDirectory final : public ClusterDirectory {
public:
    struct Rules {
        std::chrono::milliseconds entry_lifetime = ENTRY_LIFETIME;
        std::chrono::milliseconds keep_bindings;
        std::size_t max_departed_per_address;
        std::size_t max_departed;
        std::chrono::milliseconds lookup_window;
        std::size_t max_lookups;

        // The bounds a single relay keeps (`IdBindings`, `LoginThrottle`), for the whole cluster.
        static Rules of_a_relay(std::chrono::milliseconds keep_bindings);
    };

    RedisDirectory(boost::asio::any_io_executor executor, RedisAddress address, Rules rules,
                   RedisClient::Timing timing = {});

    void start(std::function<void()> on_reconnected) override;
    void stop() override;
    boost::asio::awaitable<std::optional<Claim>> claim(const Held& held, const std::string& node) override;
    boost::asio::awaitable<bool> release(const std::string& partner_id, const std::string& node,
                                         const std::string& address) override;
    boost::asio::awaitable<std::optional<Lookup>> find(const std::string& partner_id,
                                                       const std::string& address) override;
    boost::asio::awaitable<std::optional<std::vector<std::string>>> renew(const std::vector<Held>& held,
                                                                          const std::string& node) override;

private:
    // Runs a script with its text each time: a restarted Redis needs no step to load it again.
    boost::asio::awaitable<std::optional<RedisReply>> run(const std::string& script, std::vector<std::string> arguments);

    RedisClient redis_;
    Rules rules_;
};

}  // namespace quillfen
