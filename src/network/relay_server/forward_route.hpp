#pragma once

#include "network/websocket/websocket_channel.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/dispatch.hpp>

#include <memory>
#include <optional>
#include <utility>

namespace quillfen {

// Where one connection's forwarded messages go, and whether it holds a role (which sets the size
// of message it may send). The hub points it, on the hub's loop, whenever its tables change; the
// connection's own loop reads it for every message, so forwarding never waits for the hub. On a
// relay with one loop the change is made at once, within the hub's step.
class ForwardRoute : public std::enable_shared_from_this<ForwardRoute> {
public:
    using PeerPtr = std::shared_ptr<WebSocketChannel>;

    explicit ForwardRoute(boost::asio::any_io_executor connection_loop) : loop_(std::move(connection_loop)) {}

    // Forwarded messages go to `target` from now on (none: dropped); with `has_role`, the role too.
    void point_at(PeerPtr target, std::optional<bool> has_role = std::nullopt) {
        boost::asio::dispatch(loop_, [self = shared_from_this(), target = std::move(target), has_role]() mutable {
            self->target_ = std::move(target);
            if (has_role) self->has_role_ = *has_role;
        });
    }

    // The connection's loop.
    const boost::asio::any_io_executor& loop() const { return loop_; }

    // On the connection's loop only.
    const PeerPtr& target() const { return target_; }
    bool has_role() const { return has_role_; }

private:
    boost::asio::any_io_executor loop_;
    PeerPtr target_;
    bool has_role_ = false;
};

}  // namespace quillfen
