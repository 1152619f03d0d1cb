#include "support/redis_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace quillfen::testing {

std::uint16_t free_loopback_port() {
    const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
    if (descriptor < 0) throw std::runtime_error("no socket for a free port");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool found = ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(descriptor);
    if (!found) throw std::runtime_error("no free port on 127.0.0.1");
    return ntohs(address.sin_port);
}

RedisServer::RedisServer() : port_(free_loopback_port()) {
    // A port found free can be taken by another test before redis-server binds it: another then.
    for (int attempt = 1;; ++attempt) {
        try {
            start();
            return;
        } catch (const std::runtime_error&) {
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
        if (!line && process_->output_ended()) break;
    }
    throw std::runtime_error("redis-server did not start on port " + std::to_string(port_));
}

void RedisServer::stop() { process_.reset(); }

}  // namespace quillfen::testing
