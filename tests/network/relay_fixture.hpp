#pragma once

#include "network/relay_server/relay_server.hpp"
#include "support/child_process.hpp"
#include "support/log_capture.hpp"
#include "support/ws_test_client.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

namespace quillfen::testing {

using namespace std::chrono_literals;

inline bool succeeded(const Packet& ack) { return ack.data.is_object() && ack.data.value("success", false); }

// What a test does at a relay, whichever relay of several that is: registers the connected `host`.
inline std::unique_ptr<WsTestClient> register_as_host(std::unique_ptr<WsTestClient> host, const std::string& id,
                                                      const std::string& passcode, const std::string& permanent = "") {
    host->send_packet(MessageType::REGISTER_HOST,
                      {{"host_id", id}, {"passcode", passcode}, {"permanent_password", permanent},
                       {"info", {{"monitors", Json::array()}, {"os", "Windows"}}}});
    const Packet ack = host->receive_packet();
    EXPECT_EQ(ack.type, "register_host_ack");
    EXPECT_EQ(ack.data.value("success", false), true) << ack.data.dump();
    return host;
}

inline std::unique_ptr<WsTestClient> register_host_at(std::uint16_t port, const std::string& id,
                                                      const std::string& passcode, const std::string& permanent = "") {
    return register_as_host(WsTestClient::connect(port), id, passcode, permanent);
}

inline Packet try_pair(WsTestClient& viewer, const std::string& id, const std::string& password) {
    viewer.send_packet(MessageType::CONNECT_PARTNER, {{"partner_id", id}, {"partner_passcode", password}});
    return viewer.receive_packet();
}

// Pairs the connected `viewer` and consumes the host's PARTNER_CONNECTED.
inline std::unique_ptr<WsTestClient> pair_as_viewer(std::unique_ptr<WsTestClient> viewer, WsTestClient& host,
                                                    const std::string& id, const std::string& password) {
    const Packet ack = try_pair(*viewer, id, password);
    EXPECT_EQ(ack.data.value("success", false), true) << ack.data.dump();
    EXPECT_EQ(host.receive_packet().type, "partner_connected");
    return viewer;
}

inline std::unique_ptr<WsTestClient> pair_viewer_at(std::uint16_t port, WsTestClient& host, const std::string& id,
                                                    const std::string& password) {
    return pair_as_viewer(WsTestClient::connect(port), host, id, password);
}

inline void expect_disconnected(WsTestClient& client, const std::string& reason) {
    const Packet packet = client.receive_packet();
    EXPECT_EQ(packet.type, "partner_disconnected");
    EXPECT_EQ(packet.data.dump(), Json({{"reason", reason}}).dump());
}

// The next packet of `type`, skipping others (a busy peer's frames and input).
inline Packet receive_until(WsTestClient& client, const std::string& type, std::chrono::seconds within = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
        Packet packet = client.receive_packet(1s);
        if (packet.type == type) return packet;
    }
    return {};
}

// Sends a packet one way and expects it to arrive byte for byte.
inline void expect_forwarded(WsTestClient& from, WsTestClient& to, const Bytes& payload = {1, 2, 3}) {
    const Bytes message = serialize_packet(MessageType::SCREEN_FRAME, {{"seq", 1}}, payload);
    from.send_binary(message);
    const auto received = to.receive(10s);
    ASSERT_TRUE(received.has_value());
    EXPECT_FALSE(received->is_text);
    EXPECT_TRUE(received->bytes == message) << "forwarded message differs: " << deserialize_packet(received->bytes).type << " " << deserialize_packet(received->bytes).data.dump();
}

// Starts the relay program at `program` with `options` on a free port, and expects it to refuse
// them before it binds anything: "quillfen-relay: MESSAGE", then exit status 2.
inline void expect_usage_error(const std::string& program, const std::vector<std::string>& options,
                               const std::string& message) {
    std::vector<std::string> arguments = {"--port", "0"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    ChildProcess relay(program, arguments);
    EXPECT_EQ(relay.read_line(10s).value_or(""), "quillfen-relay: " + message);
    const std::optional<int> status = relay.wait(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2);
}

// A host streaming `frames` copies of `frame`, from a thread of its own, to a viewer that has
// stopped reading: for tests of back-pressure, wherever host and viewer are connected.
class PausedViewerStream {
public:
    PausedViewerStream(WsTestClient& host, WsTestClient& viewer, Bytes frame, int frames)
        : viewer_(viewer), frames_(frames) {
        viewer_.pause_reading();
        streaming_ = std::async(std::launch::async, [this, &host, frame = std::move(frame)] {
            for (int i = 0; i < frames_; ++i, ++sent_) host.send_binary(frame);
        });
    }

    int sent() const { return sent_.load(); }
    // The viewer reads again; true once the host has sent every frame, within `limit`.
    bool resume(std::chrono::seconds limit) {
        viewer_.resume_reading();
        return streaming_.wait_for(limit) == std::future_status::ready;
    }
    // How many frames the viewer receives, each within 10 s of the one before.
    int received() {
        int count = 0;
        while (count < frames_ && receive_until(viewer_, "screen_frame", 10s).type == "screen_frame") ++count;
        return count;
    }

private:
    WsTestClient& viewer_;
    const int frames_;
    std::atomic<int> sent_{0};
    std::future<void> streaming_;  // last: it is waited for before the rest goes
};

// A relay on 127.0.0.1 and an ephemeral port, on its own thread as in the host program.
class RelayTest : public ::testing::Test {
protected:
    using Client = std::unique_ptr<WsTestClient>;

    virtual std::shared_ptr<boost::asio::ssl::context> tls_context() { return nullptr; }
    // Every relay test runs once on one loop and once on several (see tests/CMakeLists.txt).
    virtual RelaySettings settings() {
        RelaySettings settings;
        if (const char* threads = std::getenv("QUILLFEN_TEST_RELAY_THREADS")) settings.threads = std::stoul(threads);
        return settings;
    }

    void SetUp() override {
        relay_ = std::make_unique<RelayServer>(io_, "127.0.0.1", 0, tls_context(), settings());
        relay_->start();
        thread_ = std::thread([this] { io_.run(); });
    }

    void TearDown() override {
        boost::asio::post(io_, [this] { relay_->stop(); });
        thread_.join();
    }

    virtual Client connect() { return WsTestClient::connect(relay_->port()); }

    Client register_host(const std::string& id, const std::string& passcode, const std::string& permanent = "") {
        return register_as_host(connect(), id, passcode, permanent);
    }

    Client pair_viewer(WsTestClient& host, const std::string& id, const std::string& password) {
        return pair_as_viewer(connect(), host, id, password);
    }

    LogCapture logs_;
    boost::asio::io_context io_{1};
    std::unique_ptr<RelayServer> relay_;
    std::thread thread_;
};

}  // namespace quillfen::testing
