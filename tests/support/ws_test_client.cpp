/*
 * Runs WebSocket connections for tests in either role, client or server, behind one blocking
 * interface. The connection and handshakes happen on the caller's thread; after that each
 * connection has its own thread, which alone touches the stream. A chain of reads on that thread
 * fills an inbox, guarded by a mutex, where receive() waits for messages, and writes are posted to
 * the thread and waited for. A client therefore has to be opened or accepted once before anything
 * is sent, since until then no thread runs the posted work.
 */
#include "support/ws_test_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace quillfen::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

using PlainStream = websocket::stream<tcp::socket>;
using TlsStream = websocket::stream<asio::ssl::stream<tcp::socket>>;

template <class Stream>
class BeastTestClient final : public WsTestClient {
    static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

public:
    BeastTestClient()
        requires(!kTls)
        : ws_(io_) {}
    explicit BeastTestClient(std::unique_ptr<asio::ssl::context> tls)
        requires kTls
        : tls_(std::move(tls)), ws_(io_, *tls_) {}

    ~BeastTestClient() override {
        // Drop the connection without a closing handshake: the server sees a reset at once.
        asio::post(io_, [this] {
            // Closing the socket ends a pending read with an error, so no new read starts. Once
            // the work guard is gone too, run() returns and the join completes before the members
            // the handlers use are destroyed.
            beast::error_code ignored;
            beast::get_lowest_layer(ws_).close(ignored);
        });
        work_.reset();
        // The thread does not exist when connecting or the handshake threw; the posted close is
        // then discarded with io_, and the socket closes with its stream.
        if (runner_.joinable()) runner_.join();
    }

    void open(std::uint16_t port, const std::string& source_address = "") {
        auto& socket = beast::get_lowest_layer(ws_);
        if (!source_address.empty()) {
            // Binding needs an open socket, and connect() keeps one that is already open. Port 0
            // lets the system choose the local port, so only the address is fixed.
            socket.open(tcp::v4());
            socket.bind(tcp::endpoint(asio::ip::make_address(source_address), 0));
        }
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        // Sends small messages at once instead of letting TCP hold them back to join them with
        // later ones.
        socket.set_option(tcp::no_delay(true));
        if constexpr (kTls) ws_.next_layer().handshake(asio::ssl::stream_base::client);
        ws_.write_buffer_bytes(256 * 1024);
        // Raises Beast's default limit of 16 MiB. A message above 64 MiB fails the read, which
        // then shows as a closed connection.
        ws_.read_message_max(64 * 1024 * 1024);
        ws_.handshake("127.0.0.1:" + std::to_string(port), "/");
        // From here on the stream belongs to its own thread, which answers pings and closes
        // promptly like a real peer even while the test is busy elsewhere.
        start_read();
        runner_ = std::thread([this] { io_.run(); });
    }

    // Server role: takes the next connection `acceptor` has (non-blocking), then the handshake.
    bool accept_from(tcp::acceptor& acceptor, std::chrono::milliseconds timeout)
        requires(!kTls)
    {
        auto& socket = beast::get_lowest_layer(ws_);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            beast::error_code ec;
            acceptor.accept(socket, ec);
            if (!ec) break;
            // Would-block only means that nobody has connected yet, so it is tried again every 5
            // ms until the deadline; other errors give up at once. With a timeout of zero there is
            // still one attempt.
            if (ec != asio::error::would_block && ec != asio::error::try_again) return false;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        // The handshake below uses blocking calls, so the socket must not be left in non-blocking
        // mode. A handshake that fails throws rather than returning false.
        socket.non_blocking(false);
        socket.set_option(tcp::no_delay(true));
        ws_.write_buffer_bytes(256 * 1024);
        ws_.read_message_max(64 * 1024 * 1024);
        ws_.accept();
        start_read();
        runner_ = std::thread([this] { io_.run(); });
        return true;
    }

    void send_binary(const Bytes& message) override { write(asio::buffer(message), true); }

    void send_text(const std::string& message) override { write(asio::buffer(message), false); }

    std::optional<ReceivedMessage> receive(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [this] { return !inbox_.empty() || closed_; });
        // The inbox is looked at before the closed state, so messages that arrived before the
        // connection closed can still be fetched afterwards, one per call.
        if (inbox_.empty()) return std::nullopt;
        ReceivedMessage message = std::move(inbox_.front());
        inbox_.pop_front();
        return message;
    }

    bool closed(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(mutex_);
        // Leaves the inbox alone, so unread messages neither delay the answer nor get lost. Any
        // failed read counts as closed, with or without a close frame.
        return changed_.wait_for(lock, timeout, [this] { return closed_; });
    }

    std::uint16_t close_code() const override {
        const std::lock_guard lock(mutex_);
        return close_code_;
    }

    void pause_reading() override {
        const std::lock_guard lock(mutex_);
        // The read already under way is not cancelled: its message still reaches the inbox, and
        // only then does the chain stop.
        paused_ = true;
    }

    void resume_reading() override {
        asio::post(io_, [this] {
            bool restart = false;
            {
                const std::lock_guard lock(mutex_);
                paused_ = false;
                // A new read starts only if the chain really stopped. When resumed before the next
                // message came, the first read is still pending, and Beast allows just one at a
                // time.
                restart = read_stopped_;
                read_stopped_ = false;
            }
            if (restart) start_read();
        });
    }

private:
    // Writes on the stream's own thread and waits for the result; throws on failure.
    void write(asio::const_buffer message, bool binary) {
        std::promise<beast::error_code> written;
        asio::post(io_, [&] {
            ws_.binary(binary);
            ws_.async_write(message, [&](beast::error_code ec, std::size_t) { written.set_value(ec); });
        });
        // Waiting here keeps the message and the promise, both captured by reference, alive until
        // the write ends. It must not be called on the stream's own thread, which would then wait
        // for itself.
        if (const auto ec = written.get_future().get()) throw beast::system_error(ec);
    }

    void start_read() {
        ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
            const std::lock_guard lock(mutex_);
            if (ec) {
                closed_ = true;
                // Holds the code of the peer's close frame, and stays 0 when the connection ended
                // without one.
                close_code_ = ws_.reason().code;
            } else {
                const auto data = buffer_.data();
                // A flat_buffer keeps its data in one contiguous block, so a single pointer range
                // covers the message. It has to be cleared before the next read, which would
                // otherwise append to it.
                const auto* first = static_cast<const std::uint8_t*>(data.data());
                inbox_.push_back({Bytes(first, first + data.size()), ws_.got_text()});
                buffer_.clear();
                if (paused_) {
                    read_stopped_ = true;
                } else {
                    // Called with the mutex held. This cannot deadlock, because async_read never
                    // runs its handler from within the call.
                    start_read();
                }
            }
            changed_.notify_all();
        });
    }

    asio::io_context io_;
    // Keeps run() from returning while reading is paused and no operation is pending; without it,
    // later writes and the resume would never run.
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
    // Declared before ws_, which is built from *tls_ and refers to it: members are initialised in
    // this order and destroyed in reverse.
    std::unique_ptr<asio::ssl::context> tls_;
    Stream ws_;
    beast::flat_buffer buffer_;
    std::thread runner_;

    // Guards the members below it, which the test's thread and the stream's thread share.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<ReceivedMessage> inbox_;
    bool closed_ = false;
    std::uint16_t close_code_ = 0;
    bool paused_ = false;
    bool read_stopped_ = false;
};

using PlainClient = BeastTestClient<PlainStream>;
using TlsClient = BeastTestClient<TlsStream>;

}  // namespace

std::unique_ptr<WsTestClient> WsTestClient::connect(std::uint16_t port) {
    auto client = std::make_unique<PlainClient>();
    client->open(port);
    return client;
}

std::unique_ptr<WsTestClient> WsTestClient::connect_from(std::uint16_t port, const std::string& source_address) {
    auto client = std::make_unique<PlainClient>();
    client->open(port, source_address);
    return client;
}

std::unique_ptr<WsTestClient> WsTestClient::connect_tls(std::uint16_t port, const std::string& trusted_certificate_pem) {
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    context->add_certificate_authority(asio::buffer(trusted_certificate_pem));
    // Verification makes the handshake in open() throw unless the server's certificate chains to
    // the given one and also names 127.0.0.1.
    context->set_verify_mode(asio::ssl::verify_peer);
    context->set_verify_callback(asio::ssl::host_name_verification("127.0.0.1"));
    auto client = std::make_unique<TlsClient>(std::move(context));
    client->open(port);
    return client;
}

// The acceptor listens from construction, so a peer can connect before accept() is called. The
// context is never run, and accepted sockets use their client's own context, so they may outlive
// the listener.
struct WsTestListener::State {
    asio::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
};

// Non-blocking mode is what lets accept_from() keep to its timeout; a blocking accept would wait
// for a connection without end.
WsTestListener::WsTestListener() : state_(std::make_unique<State>()) { state_->acceptor.non_blocking(true); }

WsTestListener::~WsTestListener() = default;

std::uint16_t WsTestListener::port() const { return state_->acceptor.local_endpoint().port(); }

std::unique_ptr<WsTestClient> WsTestListener::accept(std::chrono::milliseconds timeout) {
    auto client = std::make_unique<PlainClient>();
    if (!client->accept_from(state_->acceptor, timeout)) return nullptr;
    return client;
}

std::unique_ptr<WsTestClient> pair_with_host(const std::function<std::unique_ptr<WsTestClient>()>& connect,
                                             const std::string& partner_id, const std::string& password) {
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Each attempt uses a fresh connection, and the one that was refused is dropped at the end
        // of the pass.
        auto viewer = connect();
        viewer->send_packet(MessageType::CONNECT_PARTNER, {{"partner_id", partner_id}, {"partner_passcode", password}});
        const Packet ack = viewer->receive_packet();
        // A reply of another type and a missing or false success flag are treated alike: wait 50
        // ms and try again.
        if (ack.type == wire_string(MessageType::CONNECT_PARTNER_ACK) && ack.data.value("success", false)) return viewer;
        std::this_thread::sleep_for(50ms);
    }
    return nullptr;
}

Packet WsTestClient::receive_packet(std::chrono::milliseconds timeout) {
    const auto message = receive(timeout);
    // A text message is taken from the inbox and lost here, and gives the same empty packet as a
    // timeout.
    if (!message || message->is_text) return {};
    return deserialize_packet(message->bytes);
}

}  // namespace quillfen::testing
