#pragma once

#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <boost/container/static_vector.hpp>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

namespace quillfen {

// Blocks for bytes read ahead, reused by the thread's connections. A connection holds one only
// while bytes it read ahead wait for its caller (usually the rest of one message), so an idle
// connection holds none, and a busy one costs no allocation per read.
class ReadAheadBlocks {
public:
    static constexpr std::size_t kBlockBytes = 64 * 1024;
    using Block = std::unique_ptr<std::uint8_t[]>;

    static Block take() {
        auto& kept = blocks();
        if (kept.empty()) return Block(new std::uint8_t[kBlockBytes]);
        Block block = std::move(kept.back());
        kept.pop_back();
        return block;
    }

    static void give_back(Block block) {
        auto& kept = blocks();
        if (block && kept.size() < kKeptBlocks) kept.push_back(std::move(block));
    }

private:
    // More than a few are in use at once only when many connections hold half-read messages.
    static constexpr std::size_t kKeptBlocks = 16;
    static std::vector<Block>& blocks() {
        thread_local std::vector<Block> kept;
        return kept;
    }
};

// A TCP socket that takes whatever has arrived in one system call. A WebSocket layer reads a
// frame's head into a small buffer and then the rest of the payload: on a bare socket that is
// a system call each, for every message. Here each read also offers the kernel a block of up to
// 64 KiB behind the caller's buffers (one readv), and what the caller did not ask for waits in
// that block until the next read.
class ReadAheadSocket {
public:
    using next_layer_type = boost::asio::ip::tcp::socket;
    using executor_type = next_layer_type::executor_type;

    explicit ReadAheadSocket(next_layer_type socket) : socket_(std::move(socket)) {}
    ReadAheadSocket(ReadAheadSocket&&) = default;
    ReadAheadSocket& operator=(ReadAheadSocket&&) = default;
    ~ReadAheadSocket() { ReadAheadBlocks::give_back(std::move(block_)); }

    executor_type get_executor() noexcept { return socket_.get_executor(); }
    next_layer_type& next_layer() noexcept { return socket_; }
    const next_layer_type& next_layer() const noexcept { return socket_; }

    // True when bytes from the peer wait here or in the kernel, read or not.
    bool has_unread_bytes() const {
        boost::system::error_code ec;
        return has_pending() || socket_.available(ec) > 0;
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
    // The caller's buffers plus the block in one readv; callers with more pieces read plainly.
    static constexpr std::size_t kMaxCallerPieces = 8;

    bool has_pending() const { return pending_begin_ < pending_end_; }

    // One non-blocking read: straight into the caller's buffers, and what else has arrived
    // into a block behind them.
    template <class MutableBuffers>
    std::size_t read_now(const MutableBuffers& buffers, boost::system::error_code& ec) {
        namespace asio = boost::asio;
        // Set here rather than at construction: a client's socket is opened by its connect.
        if (!socket_.non_blocking()) {
            socket_.non_blocking(true, ec);
            if (ec) return 0;
        }
        const std::size_t wanted = asio::buffer_size(buffers);
        const auto pieces = static_cast<std::size_t>(std::distance(asio::buffer_sequence_begin(buffers),
                                                                   asio::buffer_sequence_end(buffers)));
        if (wanted >= ReadAheadBlocks::kBlockBytes || pieces > kMaxCallerPieces) return socket_.read_some(buffers, ec);
        if (!block_) block_ = ReadAheadBlocks::take();
        boost::container::static_vector<asio::mutable_buffer, kMaxCallerPieces + 1> iov(
            asio::buffer_sequence_begin(buffers), asio::buffer_sequence_end(buffers));
        iov.push_back(asio::buffer(block_.get(), ReadAheadBlocks::kBlockBytes));
        const std::size_t n = socket_.read_some(iov, ec);
        pending_begin_ = 0;
        pending_end_ = n > wanted ? n - wanted : 0;
        if (!has_pending()) release_block();
        return ec ? 0 : std::min(n, wanted);
    }

    template <class MutableBuffers>
    std::size_t take_pending(const MutableBuffers& buffers) {
        const std::size_t n =
            boost::asio::buffer_copy(buffers, boost::asio::buffer(block_.get() + pending_begin_, pending_end_ - pending_begin_));
        pending_begin_ += n;
        if (!has_pending()) release_block();
        return n;
    }

    void release_block() {
        pending_begin_ = pending_end_ = 0;
        ReadAheadBlocks::give_back(std::move(block_));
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
                    if (self->has_pending()) {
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
    ReadAheadBlocks::Block block_;  // held only while bytes wait in it
    std::size_t pending_begin_ = 0;
    std::size_t pending_end_ = 0;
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
