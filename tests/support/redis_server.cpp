/*
 * Runs redis-server as a child process and waits until it accepts connections. The constructor
 * picks a free port and calls start(), moving to another port when that fails. stop() destroys the
 * child but keeps port_, so a later start() listens at the same url().
 */
#include "support/redis_server.hpp"

#include "support/loopback_socket.hpp"

#include <chrono>
#include <stdexcept>

namespace quillfen::testing {

RedisServer::RedisServer() : port_(free_loopback_port()) {
    // A port found free can be taken by another test before redis-server binds it: another then.
    for (int attempt = 1;; ++attempt) {
        try {
            start();
            return;
        } catch (const std::runtime_error&) {
            // Two failures are retried on a new port; the third goes to the caller.
            if (attempt == 3) throw;
            port_ = free_loopback_port();
        }
    }
}

RedisServer::~RedisServer() { stop(); }

void RedisServer::start() {
    ChildProcess::Options options;
    options.merge_stdout = true;
    process_ = std::make_unique<ChildProcess>(
        "redis-server", std::vector<std::string>{"--bind", "127.0.0.1", "--port", std::to_string(port_), "--save", "",
                                                 "--appendonly", "no", "--daemonize", "no", "--dir", "/tmp"},
        options);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto line = process_->read_line(std::chrono::milliseconds(500));
        if (line && line->find("Ready to accept connections") != std::string::npos) return;
        // No line may just mean a quiet half second; it is a failure only once the output has
        // ended.
        if (!line && process_->output_ended()) break;
    }
    throw std::runtime_error("redis-server did not start on port " + std::to_string(port_));
}

void RedisServer::stop() { process_.reset(); }

}  // namespace quillfen::testing
