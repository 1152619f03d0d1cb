#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillfen {

// The directory that a cluster of relays shares: which node holds each Partner ID, which host key
// each ID is bound to, and how many unknown IDs each address has looked up. Every call answers
// nullopt (or false) when the directory cannot be reached, and the relay refuses what needs it.
class ClusterDirectory {
public:
    // How long an entry outlives its node's last renewal: a dead node's IDs are free again then.
    static constexpr std::chrono::seconds ENTRY_LIFETIME{30};
    static constexpr std::chrono::seconds RENEW_INTERVAL{10};

    struct Claim {
        bool owned_by_another_key = false;  // refused: nothing changed
        std::string previous_node;          // the node that held the ID before; "" for none
    };
    struct Lookup {
        bool blocked = false;  // the address has looked up too many unknown IDs
        std::string node;      // the node that holds the ID; "" when no node does
    };
    struct Held {
        std::string partner_id;
        std::string key;  // the host key it proved; "" for none
    };

    virtual ~ClusterDirectory() = default;

    // Connects, and keeps reconnecting; `on_reconnected` runs after every connection, when a
    // restarted directory may have lost what this node holds.
    virtual void start(std::function<void()> on_reconnected) = 0;
    virtual void stop() = 0;

    // `node` takes `partner_id`, unless the ID is bound to another key than `key`; with a key, the
    // ID is bound to it from now on.
    virtual boost::asio::awaitable<std::optional<Claim>> claim(const Held& held, const std::string& node) = 0;
    // `node`'s host of the ID, registered from `address`, left: the entry goes (only if still
    // `node`'s) and the binding starts its time after leaving.
    virtual boost::asio::awaitable<bool> release(const std::string& partner_id, const std::string& node,
                                                 const std::string& address) = 0;
    // Where `partner_id` is held, counting the lookup against `address` when no node holds it.
    virtual boost::asio::awaitable<std::optional<Lookup>> find(const std::string& partner_id,
                                                               const std::string& address) = 0;
    // Renews every entry `node` holds (restoring those a restarted directory lost); answers the
    // IDs that another node holds now.
    virtual boost::asio::awaitable<std::optional<std::vector<std::string>>> renew(const std::vector<Held>& held,
                                                                                  const std::string& node) = 0;
};

}  // namespace quillfen
