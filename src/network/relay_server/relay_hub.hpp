#pragma once

#include "base/json.hpp"
#include "base/log.hpp"
#include "core/protocol/packet.hpp"
#include "network/relay_server/cluster_settings.hpp"
#include "network/relay_server/forward_route.hpp"
#include "network/relay_server/id_bindings.hpp"
#include "network/relay_server/login_throttle.hpp"
#include "network/relay_server/pending_pairings.hpp"
#include "network/websocket/websocket_channel.hpp"
#include "network/websocket/websocket_settings.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

namespace quillfen {

// What one connection's handler knows about itself.
struct RelaySessionState {
    // "", "host", "viewer", or "linked": a viewer whose host is on another node, carried there by
    // a node link.
    std::string role;
    std::string client_id;  // the Partner ID it registered or paired with
    std::string challenge;  // the registration challenge it was sent and has not answered yet
    std::string host_key;   // the host key its registration proved, if any
    std::shared_ptr<ForwardRoute> route;  // set by the connection's handler before its first message
    // The client's address as limits and logs count it: the connection's own, or for a viewer
    // carried over a node link, the viewer's, which the authenticated node named.
    std::string address;
    // Carried here over a node link: such a viewer is never linked on to a third node, so a
    // directory that changes while links open cannot send one viewer round in a circle.
    bool via_node_link = false;
};

// What the relay keeps of a registration. IDs are nine digits and passwords a few characters;
// these caps keep what a client can make the relay hold, and write to its log, small.
inline constexpr std::size_t MAX_PARTNER_ID_BYTES = 32;
inline constexpr std::size_t MAX_PASSWORD_BYTES = 256;
inline constexpr std::size_t MAX_HOST_INFO_BYTES = 16 * 1024;

// The relay's meeting point: the table of registered hosts and the table of paired viewers,
// and what each message does to them. Lives on one event loop, the hub's; no locks. Connections
// may live on other loops: the hub calls on them only through WebSocketChannel, which hands its
// work over, and keeps each connection's ForwardRoute pointed at its partner, so that a paired
// connection forwards on its own loop without asking the hub.
class RelayHub {
public:
    using PeerPtr = std::shared_ptr<WebSocketChannel>;

    // What becomes of a message read from a connection.
    enum class Handling { forward, hub };
    // Decided from the message alone, on the connection's loop: a valid packet of any type but the
    // relay's own is forwarded along the connection's route; everything else goes to on_message.
    static Handling handling_of(const WebSocketMessage& message, bool is_text);

    // `executor`: the relay's one event loop, where pairing attempts meet their deadlines.
    // `paired_message_bytes`: the message limit of a paired viewer, which the hub sets itself when
    // a host's verdict pairs a viewer whose read is already waiting under the unpaired limit.
    RelayHub(boost::asio::any_io_executor executor, std::size_t paired_message_bytes, PairingLimits pairing_limits = {},
             IdBindings::Clock::duration keep_id_bindings = IdBindings::DEFAULT_KEEP_AFTER_LEAVING);

    // Handles one message read from `self` that is not forwarded. Throws on a malformed message,
    // which ends the connection with an error; returns false when the handler must end quietly.
    boost::asio::awaitable<bool> on_message(const PeerPtr& self, RelaySessionState& state, WebSocketMessage message,
                                            bool is_text);

    // The end-of-connection steps, whatever ended the connection.
    boost::asio::awaitable<void> on_disconnect(const PeerPtr& self, RelaySessionState& state);

    // Makes this relay one node of a cluster; before start_cluster(). `watch(link, true)`, called
    // on a node link's own loop, has that loop look after the link's deadlines like its other
    // connections' until `watch(link, false)`.
    using WatchConnection = std::function<void(const PeerPtr& connection, bool watched)>;
    void join_cluster(ClusterSettings cluster, WebSocketSettings link_settings, WatchConnection watch);
    // Connects to the directory and keeps this node's entries alive, until stop_cluster().
    void start_cluster();
    void stop_cluster();
    // Another node took `host_id` over: this node's host of it goes, as a replaced host does.
    boost::asio::awaitable<void> displace(const std::string& host_id);

    std::size_t host_count() const { return hosts_.size(); }
    std::size_t viewer_count() const { return viewers_.size(); }
    std::size_t pending_pairing_count() const { return pending_.size(); }

private:
    struct HostEntry {
        PeerPtr ws;
        std::string passcode;
        std::string permanent_password;
        Json info;
        bool secure_pairing = false;  // speaks the end-to-end key exchange
        bool secure_only = false;     // refuses plain pairing
        PeerPtr viewer_ws;
        std::string key;      // the host key it proved, if any
        std::string address;  // where it registered from
        std::shared_ptr<ForwardRoute> route;     // of `ws`
        std::list<std::string>::iterator order;  // position in registration order
    };
    struct ViewerEntry {
        std::string host_id;
        PeerPtr host_ws;
        std::shared_ptr<ForwardRoute> route;  // of the viewer's connection
    };

    boost::asio::awaitable<bool> register_host(const PeerPtr& self, RelaySessionState& state, const Json& data);
    boost::asio::awaitable<bool> connect_partner(const PeerPtr& self, RelaySessionState& state, const Json& data,
                                                 std::span<const std::uint8_t> request);
    // The checks both pairing requests make before they look at the host: the lookup limit, and
    // whether the ID is registered here, on another node (where the viewer is then linked) or not
    // at all. `answered`: the viewer has had its answer.
    enum class Located { here, answered, elsewhere };
    boost::asio::awaitable<Located> locate_host(const PeerPtr& self, RelaySessionState& state, const std::string& host_id,
                                                std::span<const std::uint8_t> request);
    // Ends the registration of `host_id` held by another connection, as a takeover does.
    boost::asio::awaitable<void> end_registration(const std::string& host_id);
    // Makes `viewer` the viewer of the registered `host_id`, as an accepted CONNECT_PARTNER or
    // end-to-end verdict does; `attempt` names the exchange it came through, if any. False when
    // the host could not be told.
    boost::asio::awaitable<bool> pair(const PeerPtr& viewer, RelaySessionState& viewer_state, const std::string& host_id,
                                      const Json& mode, const Json& viewer_info, std::optional<std::uint64_t> attempt);

    // The end-to-end pairing (secure_pairing.cpp).
    boost::asio::awaitable<bool> secure_connect(const PeerPtr& self, RelaySessionState& state, const Json& data,
                                                std::span<const std::uint8_t> request);
    void secure_step(const PeerPtr& self, std::span<const std::uint8_t> message);
    boost::asio::awaitable<bool> secure_verdict(const PeerPtr& self, const Json& data);
    // Ends an attempt as a failure: counted as a wrong password, the viewer and the host told.
    void end_attempt(std::uint64_t number, PairingEnd why);
    void end_viewer_attempt(const WebSocketChannel& viewer, PairingEnd why);
    void end_hosted_attempts(const WebSocketChannel& host, PairingEnd why, const std::string* host_id = nullptr);
    void watch_deadlines();
    boost::asio::awaitable<void> wait_for_deadlines();
    // What a registration shows of its host key: none named, a key proven (now or earlier on this
    // connection, for this ID), a challenge to answer first, or a key or proof that is no good.
    enum class KeyProof { none, proven, challenge, refused };
    // "Invalid ID or Passcode"; with `tell_owned`, marked as refused for the ID's binding.
    boost::asio::awaitable<bool> refuse_registration(WebSocketChannel& self, bool tell_owned = false);
    static KeyProof check_host_key(RelaySessionState& state, const std::string& host_id, const Json& data,
                                   std::string& key);
    boost::asio::awaitable<bool> refuse_throttled(const PeerPtr& self, const std::string& host_id,
                                                  const std::string& address);

    // Undoes what the connection's current role set up, as its end of connection would.
    boost::asio::awaitable<void> leave_role(const PeerPtr& self, RelaySessionState& state);
    boost::asio::awaitable<void> unregister_host(const PeerPtr& self, const std::string& host_id);
    boost::asio::awaitable<void> unpair_viewer(const PeerPtr& self);

    // The cluster (cluster_hub.cpp).
    struct LinkedViewer {
        PeerPtr link;
        RelaySessionState* state;  // the viewer's handler's, which outlives the entry
    };
    // Takes `host_id` in the directory for this node, displacing another node's host of it. False
    // when the registration was refused, which has been answered then.
    boost::asio::awaitable<bool> claim_in_directory(const PeerPtr& self, const std::string& host_id,
                                                    const std::string& key);
    boost::asio::awaitable<bool> refuse_without_directory(const PeerPtr& self, MessageType answer);
    boost::asio::awaitable<void> release_in_directory(const std::string& host_id, const std::string& address);
    // Carries the viewer's request to `node`, where its host is, over a link of its own.
    boost::asio::awaitable<Located> link_viewer(const PeerPtr& self, RelaySessionState& state, const std::string& node,
                                                const std::string& host_id, std::span<const std::uint8_t> request);
    boost::asio::awaitable<void> carry_link(PeerPtr viewer, PeerPtr link, std::shared_ptr<ForwardRoute> route);
    boost::asio::awaitable<void> link_ended(const PeerPtr& viewer, const PeerPtr& link, bool answered, bool paired);
    boost::asio::awaitable<void> renew_entries();
    boost::asio::awaitable<void> keep_entries_alive();

    HostEntry& store_host(const std::string& host_id);
    void erase_host(std::unordered_map<std::string, HostEntry>::iterator it);
    std::string describe_registered_ids() const;

    std::unordered_map<std::string, HostEntry> hosts_;
    std::list<std::string> registration_order_;
    std::unordered_map<const WebSocketChannel*, ViewerEntry> viewers_;
    LoginThrottle throttle_;
    IdBindings id_bindings_;
    std::size_t paired_message_bytes_;
    PendingPairings pending_;
    boost::asio::steady_timer pairing_timer_;  // the oldest pending attempt's deadline
    bool watching_deadlines_ = false;
    std::optional<ClusterSettings> cluster_;
    std::string node_name_;
    std::shared_ptr<ClusterDirectory> directory_;
    WebSocketSettings link_settings_;
    WatchConnection watch_connection_;
    std::unordered_map<const WebSocketChannel*, LinkedViewer> linked_;
    boost::asio::steady_timer renew_timer_;
    Logger log_{"RelayServer"};
};

// Queues a packet the relay writes itself (no payload) without waiting for room: these are a
// few small answers and notices. False when the peer is gone.
boost::asio::awaitable<bool> send_packet(WebSocketChannel& peer, MessageType type, const Json& data);
// The same, for callers that are no coroutine, with an optional payload.
bool queue_packet(WebSocketChannel& peer, MessageType type, const Json& data, std::span<const std::uint8_t> payload = {});

}  // namespace quillfen
