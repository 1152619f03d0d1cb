#include "app/embedded_relay.hpp"

#include "network/relay_server/relay_server.hpp"

#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <mutex>
#include <optional>

namespace quillfen {

namespace asio = boost::asio;

struct EmbeddedRelay::Running {
    asio::io_context io{1};
    std::mutex mutex;
    std::optional<RelayServer> server;  // set on the relay thread once it listens
    bool stopping = false;
};

EmbeddedRelay::EmbeddedRelay(std::string host, std::uint16_t port)
    : host_(std::move(host)), port_(port), running_(std::make_unique<Running>()) {}

EmbeddedRelay::~EmbeddedRelay() { stop(); }

void EmbeddedRelay::start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { run_relay_thread(); });
}

void EmbeddedRelay::run_relay_thread() {
    Running& running = *running_;
    try {
        {
            std::lock_guard lock(running.mutex);
            if (running.stopping) return;
            running.server.emplace(running.io, host_, port_);
        }
        running.server->start();
    } catch (const boost::system::system_error& e) {
        forget_server();
        // The address cannot be bound: most likely a relay of this machine holds the port.
        log_.info("Embedded relay server not started (port " + std::to_string(port_) +
                  " in use or existing relay running): " + e.what());
        return;
    } catch (const std::exception& e) {
        forget_server();
        log_.error(std::string("Error starting embedded relay server: ") + e.what());
        return;
    }
    running.io.run();
}

void EmbeddedRelay::forget_server() {
    std::lock_guard lock(running_->mutex);
    running_->server.reset();
}

void EmbeddedRelay::stop() {
    {
        std::lock_guard lock(running_->mutex);
        running_->stopping = true;
        // The server's tables belong to its thread: stopping is posted there, and the loop runs
        // out once the last connection has closed. A relay that failed to start has no server;
        // its loop never runs, and the posted stop is dropped with it.
        if (running_->server) {
            asio::post(running_->io, [running = running_.get()] {
                std::lock_guard on_relay_thread(running->mutex);
                if (running->server) running->server->stop();
            });
        }
    }
    if (thread_.joinable()) thread_.join();
}

}  // namespace quillfen
