#pragma once

#include "support/child_process.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace quillfen::testing {

// A private redis-server for a test or a benchmark: 127.0.0.1, a free port, no persistence. It
// can be stopped and started again on the same port, empty, as a restarted Redis without
// persistence is.
class RedisServer {
public:
    RedisServer();  // started; throws when it is not ready in time
    ~RedisServer();
    RedisServer(const RedisServer&) = delete;
    RedisServer& operator=(const RedisServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }

    void stop();
    void start();

private:
    std::uint16_t port_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace quillfen::testing
