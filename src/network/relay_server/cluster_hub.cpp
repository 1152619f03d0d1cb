// The hub as one node of a cluster: its entries in the shared directory, takeovers of IDs that
// another node holds, and viewers linked to hosts on other nodes. A linked viewer's requests and
// messages travel over a node link of its own to its host's node, which sees it as one more
// viewer, from the viewer's own address: pairing, passwords, the throttle of wrong guesses and
// the end-to-end exchange are decided there, as on one relay.
#include "network/relay_server/relay_hub.hpp"

#include "base/text_escape.hpp"
#include "network/relay_server/node_link.hpp"
#include "network/relay_server/relay_answers.hpp"
#include "network/websocket/periodic.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quillfen {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kDirectoryUnreachable = "The relay cannot reach its directory. Try again shortly.";

// What a linked viewer has been told by its host's node.
struct LinkProgress {
    bool answered = false;  // its request has had its answer
    bool paired = false;    // and the answer paired it: its messages may be a paired viewer's size

    void note(const WebSocketMessage& message) {
        const auto bytes = bytes_of(message);
        try {
            const auto outline = outline_packet(bytes);
            if (!outline || !outline->kind || *outline->kind != MessageType::CONNECT_PARTNER_ACK) return;
            const auto header = parse_packet_header(bytes);
            answered = true;
            paired = paired || (header && header->data.is_object() && header->data.value("success", false) == true);
        } catch (const std::exception&) {
            // not an answer: the viewer gets it as it came
        }
    }
};

}  // namespace

void RelayHub::join_cluster(ClusterSettings cluster, WebSocketSettings link_settings, WatchConnection watch) {
    watch_connection_ = std::move(watch);
    node_name_ = cluster.node_name();
    directory_ = cluster.make_directory(renew_timer_.get_executor());
    cluster_ = std::move(cluster);
    link_settings_ = link_settings;
}

void RelayHub::start_cluster() {
    if (!cluster_) return;
    // A directory that restarted has lost this node's entries: they are restored at once.
    directory_->start([this] { asio::co_spawn(renew_timer_.get_executor(), renew_entries(), asio::detached); });
    asio::co_spawn(renew_timer_.get_executor(), keep_entries_alive(), asio::detached);
}

void RelayHub::stop_cluster() {
    if (!cluster_) return;
    renew_timer_.cancel();
    directory_->stop();
}

asio::awaitable<void> RelayHub::keep_entries_alive() {
    co_await run_every(renew_timer_, ClusterDirectory::RENEW_INTERVAL, [this] {
        asio::co_spawn(renew_timer_.get_executor(), renew_entries(), asio::detached);
        return true;
    });
}

asio::awaitable<void> RelayHub::renew_entries() {
    if (hosts_.empty()) co_return;
    std::vector<ClusterDirectory::Held> held;
    held.reserve(hosts_.size());
    for (const auto& [id, entry] : hosts_) {
        ClusterDirectory::Held& one = held.emplace_back();
        one.partner_id = id;
        one.key = entry.key;
    }
    const auto lost = co_await directory_->renew(held, node_name_);
    if (!lost) co_return;
    // Taken over elsewhere while the word did not reach this node.
    for (const auto& id : *lost) {
        log_.info("Host ID '" + loggable(id) + "' is held by another node now");
        co_await displace(id);
    }
}

asio::awaitable<bool> RelayHub::refuse_without_directory(const PeerPtr& self, MessageType answer) {
    log_.warning("Request refused: the directory is unreachable");
    co_await send_packet(*self, answer, relay::failure(kDirectoryUnreachable));
    // A host tries again after its back-off once the connection is gone.
    if (answer == MessageType::REGISTER_HOST_ACK) self->request_close(CloseCode::going_away);
    co_return answer != MessageType::REGISTER_HOST_ACK;
}

asio::awaitable<bool> RelayHub::claim_in_directory(const PeerPtr& self, const std::string& host_id,
                                                   const std::string& key) {
    // Built apart: GCC 12 miscompiles braced initializers in coroutines.
    ClusterDirectory::Held held;
    held.partner_id = host_id;
    held.key = key;
    const auto claim = co_await directory_->claim(held, node_name_);
    if (!claim) {
        co_await refuse_without_directory(self, MessageType::REGISTER_HOST_ACK);
        co_return false;
    }
    if (claim->owned_by_another_key) {
        log_.warning("Registration refused for Host ID '" + loggable(host_id) + "': it belongs to another host key");
        co_await refuse_registration(*self, !key.empty());
        co_return false;
    }
    if (claim->previous_node.empty() || claim->previous_node == node_name_) co_return true;
    // The node that held the ID lets its host go first, as a takeover on one relay does. A node
    // that cannot be reached is gone, and so is its host.
    try {
        const auto hub_loop = renew_timer_.get_executor();
        co_await node_link::displace_at(hub_loop, claim->previous_node, cluster_->secret,
                                        cluster_->node_tls_client.get(), host_id, link_settings_);
    } catch (const std::exception& e) {
        log_.warning("Node " + loggable(claim->previous_node) + " could not be asked to let Host ID '" +
                     loggable(host_id) + "' go: " + e.what());
    }
    co_return true;
}

asio::awaitable<void> RelayHub::release_in_directory(const std::string& host_id, const std::string& address) {
    // Another registration of the ID on this node meanwhile keeps its entry.
    if (hosts_.contains(host_id)) co_return;
    co_await directory_->release(host_id, node_name_, address);
}

asio::awaitable<void> RelayHub::displace(const std::string& host_id) {
    if (!hosts_.contains(host_id)) co_return;
    log_.info("Host ID '" + loggable(host_id) + "' was taken over on another node");
    co_await end_registration(host_id);
}

asio::awaitable<RelayHub::Located> RelayHub::link_viewer(const PeerPtr& self, RelaySessionState& state,
                                                         const std::string& node, const std::string& host_id,
                                                         std::span<const std::uint8_t> request) {
    Json hello = Json::object();
    hello["link"] = "viewer";
    hello["address"] = state.address;
    // The link lives on the viewer's loop, so forwarding either way stays on one loop.
    const auto loop = state.route->loop();
    PeerPtr link;
    try {
        link = co_await asio::co_spawn(
            loop, node_link::open(loop, node, cluster_->secret, cluster_->node_tls_client.get(), hello, link_settings_),
            asio::use_awaitable);
    } catch (const std::exception& e) {
        log_.warning("Node " + loggable(node) + " holding Partner ID '" + loggable(host_id) +
                     "' cannot be reached: " + e.what());
    }
    if (!link) {
        co_await send_packet(*self, MessageType::CONNECT_PARTNER_ACK,
                             relay::not_found(host_id));
        co_return Located::answered;
    }
    co_await leave_role(self, state);
    // Filled in place: GCC 12 destroys a braced temporary in a coroutine twice.
    LinkedViewer& entry = linked_[self.get()];
    entry.link = link;
    entry.state = &state;
    state.role = "linked";
    state.client_id = host_id;
    state.route->point_at(link, false);
    log_.info("Viewer for Partner ID '" + loggable(host_id) + "' linked to node " + loggable(node));
    co_await link->send(message_of(request));
    asio::co_spawn(loop, carry_link(self, link, state.route), asio::detached);
    co_return Located::elsewhere;
}

// The host's node's messages to a linked viewer, on the viewer's loop. A slow viewer holds the
// link's reading back, and with it the host on the other node.
asio::awaitable<void> RelayHub::carry_link(PeerPtr viewer, PeerPtr link, std::shared_ptr<ForwardRoute> route) {
    // The loop's ticker checks the link's deadlines with its other connections'.
    watch_connection_(link, true);
    LinkProgress progress;
    for (;;) {
        WebSocketMessage message;
        const ReadResult read = co_await link->read(message);
        if (read.error) break;
        if (!read.is_text && !progress.paired) {
            progress.note(message);
            if (progress.paired) {
                route->point_at(link, true);
                viewer->set_message_limit(paired_message_bytes_);
            }
        }
        if (!co_await viewer->send(std::move(message))) break;
    }
    link->request_close(CloseCode::normal);
    // Apart from any co_await: GCC 12 destroys the temporaries of a full expression that holds
    // one twice, and a copied shared_ptr is then released once too often.
    auto ended = link_ended(viewer, link, progress.answered, progress.paired);
    co_await asio::co_spawn(renew_timer_.get_executor(), std::move(ended), asio::use_awaitable);
    co_await link->close();  // watched until it is gone, so a silent peer is dropped after the grace period
    watch_connection_(link, false);
}

// A link that ended while its viewer still used it: the host is gone for that viewer, as if it
// had left; a request still waiting is answered.
asio::awaitable<void> RelayHub::link_ended(const PeerPtr& viewer, const PeerPtr& link, bool answered, bool paired) {
    const auto it = linked_.find(viewer.get());
    if (it == linked_.end() || it->second.link != link) co_return;
    const std::string host_id = it->second.state->client_id;
    it->second.state->route->point_at(nullptr);
    linked_.erase(it);
    if (paired) {
        co_await send_packet(*viewer, MessageType::PARTNER_DISCONNECTED, relay::reason("Host disconnected"));
    } else if (!answered) {
        co_await send_packet(*viewer, MessageType::CONNECT_PARTNER_ACK,
                             relay::not_found(host_id));
    }
    log_.info("Link to the node of Host ID '" + loggable(host_id) + "' ended");
}

}  // namespace quillfen
