#pragma once

#include "network/relay_cluster/redis_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quillfen::testing {

// One command to the Redis at `url`, from a thread that runs no event loop of its own: its reply,
// or nullopt when none comes within `limit`. For tests and benchmarks that look at the directory.
inline std::optional<RedisReply> redis_command_once(const std::string& url, std::vector<std::string> arguments,
                                                    std::chrono::seconds limit = std::chrono::seconds(5)) {
    boost::asio::io_context io;
    RedisClient client(io.get_executor(), *parse_redis_url(url));
    std::optional<RedisReply> reply;
    client.start([&] {
        boost::asio::co_spawn(io, client.command(arguments), [&](std::exception_ptr, std::optional<RedisReply> answer) {
            reply = std::move(answer);
            client.stop();
        });
    });
    io.run_for(limit);
    return reply;
}

}  // namespace quillfen::testing
