#pragma once

#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <cstdint>
#include <cstring>
#include <vector>

namespace quillfen {

// A TCP socket that takes whatever has arrived in one system call. A WebSocket layer reads a
// frame's head into a small buffer and then the rest of the payload: on a bare socket that is
// a system call each, for every message. Here the first read takes up to 64 KiB into a buffer
// shared by the thread's connections (filled and drained within one synchronous step, so no
// two connections ever share it in flight), and what the caller did not ask for waits in a
// per-connection buffer that is empty, and unallocated, most of the time.
class ReadAheadSocket {
public:
    using next_layer_type = boost::asio::ip::tcp::socket;
    using executor_type = next_layer_type::executor_type;

    explicit ReadAheadSocket(next_layer_type socket) : socket_(std::move(socket)) {}

    executor_type get_executor() noexcept { return socket_.get_executor(); }
    next_layer_type& next_layer() noexcept { return socket_; }
    const next_layer_type& next_layer() const noexcept { return socket_; }

    // True when bytes from the peer wait here or in the kernel, read or not.
    bool has_unread_bytes() const {
        boost::system::error_code ec;
        return pending_offset_ < pending_.size() || socket_.available(ec) > 0;
    }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            ReadOp<MutableBuffers>{this, buffers}, token, socket_);
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return socket_.async_write_some(buffers, std::forward<Token>(token));
    }

private:
    static constexpr std::size_t kReadAhead = 64 * 1024;

    static std::uint8_t* scratch() {
        thread_local std::vector<std::uint8_t> buffer(kReadAhead);
        return buffer.data();
    }

    // One non-blocking read: into the caller's buffers when they are large, else read ahead.
    template <class MutableBuffers>
    std::size_t read_now(const MutableBuffers& buffers, boost::system::error_code& ec) {
        // Set here rather than at construction: a client's socket is opened by its connect.
        if (!socket_.non_blocking()) {
            socket_.non_blocking(true, ec);
            if (ec) return 0;
        }
        if (boost::asio::buffer_size(buffers) >= kReadAhead) return socket_.read_some(buffers, ec);
        const std::size_t n = socket_.read_some(boost::asio::buffer(scratch(), kReadAhead), ec);
        if (ec) return 0;
        pending_.assign(scratch(), scratch() + n);
        pending_offset_ = 0;
        return take_pending(buffers);
    }

    template <class MutableBuffers>
    std::size_t take_pending(const MutableBuffers& buffers) {
        const std::size_t n = boost::asio::buffer_copy(
            buffers, boost::asio::buffer(pending_.data() + pending_offset_, pending_.size() - pending_offset_));
        pending_offset_ += n;
        if (pending_offset_ == pending_.size()) {
            std::vector<std::uint8_t>().swap(pending_);
            pending_offset_ = 0;
        }
        return n;
    }

    template <class MutableBuffers>
    struct ReadOp {
        ReadOp(ReadAheadSocket* owner, const MutableBuffers& into) : self(owner), buffers(into) {}

        ReadAheadSocket* self;
        MutableBuffers buffers;
        enum { starting, waiting, delivering } state = starting;
        boost::system::error_code result;
        std::size_t transferred = 0;

        template <class Self>
        void operator()(Self& op, boost::system::error_code ec = {}) {
            namespace asio = boost::asio;
            switch (state) {
                case starting:
                    if (self->pending_offset_ < self->pending_.size()) {
                        transferred = self->take_pending(buffers);
                    } else if (asio::buffer_size(buffers) > 0) {
                        transferred = self->read_now(buffers, result);
                        if (result == asio::error::would_block) {
                            state = waiting;
                            self->socket_.async_wait(asio::ip::tcp::socket::wait_read, std::move(op));
                            return;
                        }
                    }
                    // Never complete inside the initiating call.
                    state = delivering;
                    asio::post(self->socket_.get_executor(), std::move(op));
                    return;
                case waiting:
                    if (!ec) {
                        transferred = self->read_now(buffers, ec);
                        if (ec == asio::error::would_block) {
                            self->socket_.async_wait(asio::ip::tcp::socket::wait_read, std::move(op));
                            return;
                        }
                    }
                    op.complete(ec, transferred);
                    return;
                case delivering:
                    op.complete(result, transferred);
                    return;
            }
        }
    };

    next_layer_type socket_;
    std::vector<std::uint8_t> pending_;
    std::size_t pending_offset_ = 0;
};

// The closing handshake's last step, as for the bare socket underneath.
inline void teardown(boost::beast::role_type role, ReadAheadSocket& socket, boost::system::error_code& ec) {
    boost::beast::websocket::teardown(role, socket.next_layer(), ec);
}

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, ReadAheadSocket& socket, TeardownHandler&& handler) {
    boost::beast::websocket::async_teardown(role, socket.next_layer(), std::forward<TeardownHandler>(handler));
}

}  // namespace quillfen
