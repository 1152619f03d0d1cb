#pragma once

#include "base/log.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct redisAsyncContext;

namespace quillfen {

// Where Redis listens, from redis://[:PASSWORD@]HOST[:PORT] (port 6379 when none is named).
struct RedisAddress {
    std::string host;
    std::uint16_t port = 6379;
    std::string password;
};
// nullopt for anything that is not such a URL.
std::optional<RedisAddress> parse_redis_url(const std::string& url);

// One reply as Redis sent it.
struct RedisReply {
    enum class Kind { nil, integer, text, error, array };
    Kind kind = Kind::nil;
    long long integer = 0;
    std::string text;  // a bulk or status string, or the error's message
    std::vector<RedisReply> elements;
};

// A connection to Redis over hiredis's asynchronous API, driven by an Asio event loop. It
// connects by itself, and again after any loss with a growing wait, so its users only ever see a
// command answered or refused. A command that has no answer within `reply_timeout` drops the
// connection (hiredis has no timeouts of its own): Redis that hangs counts as Redis unreachable.
// Everything happens on the executor's loop.
class RedisClient {
public:
    struct Timing {
        std::chrono::milliseconds reply_timeout{2000};
        std::chrono::milliseconds first_retry{100};
        std::chrono::milliseconds longest_retry{2000};
    };

    RedisClient(boost::asio::any_io_executor executor, RedisAddress address, Timing timing);
    RedisClient(boost::asio::any_io_executor executor, RedisAddress address);
    ~RedisClient();
    RedisClient(const RedisClient&) = delete;
    RedisClient& operator=(const RedisClient&) = delete;

    // Connects, and keeps connecting until stop(). `on_connected` runs after each successful
    // connection (and its AUTH), before queued users resume: the place to restore state that a
    // restarted Redis lost.
    void start(std::function<void()> on_connected = {});
    void stop();

    bool connected() const { return connected_; }

    // Sends one command; its reply, or nullopt when Redis cannot be reached now.
    boost::asio::awaitable<std::optional<RedisReply>> command(std::vector<std::string> arguments);

private:
    struct Events;
    struct Pending;

    void connect();
    void drop_connection(const char* why);
    void schedule_retry();
    void watch_replies();
    static void on_connect(const redisAsyncContext* context, int status);
    static void on_disconnect(const redisAsyncContext* context, int status);
    static void on_reply(redisAsyncContext* context, void* reply, void* privdata);

    boost::asio::any_io_executor executor_;
    RedisAddress address_;
    Timing timing_;
    std::function<void()> on_connected_;
    redisAsyncContext* context_ = nullptr;
    bool connected_ = false;
    bool stopped_ = true;
    bool warned_ = false;  // the loss is logged once, not on every retry
    std::chrono::milliseconds retry_wait_;
    boost::asio::steady_timer retry_timer_;
    boost::asio::steady_timer reply_timer_;
    // Send times of the commands in flight, oldest first (Redis answers in order).
    std::deque<std::chrono::steady_clock::time_point> in_flight_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Logger log_{"RedisClient"};
};

}  // namespace quillfen
