#pragma once

#include "base/log.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace quillfen {

inline constexpr std::uint16_t RELAY_PORT = 8765;

// The relay the program carries, on a thread with its own event loop. A port that another
// relay already holds is no failure: that relay serves instead.
class EmbeddedRelay {
public:
    explicit EmbeddedRelay(std::string host = "0.0.0.0", std::uint16_t port = RELAY_PORT);
    ~EmbeddedRelay();  // stops
    EmbeddedRelay(const EmbeddedRelay&) = delete;
    EmbeddedRelay& operator=(const EmbeddedRelay&) = delete;

    // Starts the relay thread; returns at once, whether or not the relay comes up.
    void start();
    // Closes the relay's connections and joins its thread.
    void stop();

private:
    struct Running;
    void run_relay_thread();
    void forget_server();

    std::string host_;
    std::uint16_t port_;
    std::unique_ptr<Running> running_;  // its loop's handlers reach it until the thread is joined
    std::thread thread_;
    Logger log_{"Quillfen"};
};

}  // namespace quillfen
