// The directory's own rules, driven directly against a private Redis.
#include "network/relay_cluster/redis_directory.hpp"
#include "support/redis_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

namespace quillfen::testing {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

class RedisDirectoryTest : public ::testing::Test {
protected:
    static constexpr const char* kNode = "127.0.0.1:7001";

    void start(RedisDirectory::Rules rules) {
        directory_ = std::make_shared<RedisDirectory>(io_.get_executor(), *parse_redis_url(redis_.url()), rules);
        std::promise<void> connected;
        auto once = std::make_shared<std::once_flag>();
        asio::post(io_, [&] { directory_->start([&, once] { std::call_once(*once, [&] { connected.set_value(); }); }); });
        thread_ = std::thread([this] { io_.run(); });
        ASSERT_EQ(connected.get_future().wait_for(5s), std::future_status::ready);
    }

    void TearDown() override {
        if (directory_) asio::post(io_, [this] { directory_->stop(); });
        work_.reset();
        if (thread_.joinable()) thread_.join();
    }

    template <typename T>
    T await(asio::awaitable<T> step) {
        auto result = asio::co_spawn(io_, std::move(step), asio::use_future);
        if (result.wait_for(5s) != std::future_status::ready) throw std::runtime_error("the directory did not answer");
        return result.get();
    }

    // A host with `key` takes `id` and later leaves, as seen from `address`.
    void visit(const std::string& id, const std::string& key, const std::string& address) {
        ASSERT_TRUE(await(directory_->claim({id, key}, kNode)));
        ASSERT_TRUE(await(directory_->release(id, kNode, address)));
    }

    // Whether a host with another key is refused the ID.
    bool still_bound(const std::string& id) {
        const auto claim = await(directory_->claim({id, "another key"}, kNode));
        if (!claim) throw std::runtime_error("the directory did not answer");
        return claim->owned_by_another_key;
    }

    RedisServer redis_;
    asio::io_context io_{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
    std::shared_ptr<RedisDirectory> directory_;
    std::thread thread_;
};

// Departed hosts' bindings are bounded per address and over the whole cluster: past either
// bound the oldest departure's binding goes, unless its host has come back.
TEST_F(RedisDirectoryTest, DepartedBindingsAreBoundedPerAddressAndInAll) {
    start({.keep_bindings = 1h, .max_departed_per_address = 2, .max_departed = 3, .lookup_window = 1min,
           .max_lookups = 30});
    visit("100000001", "key 1", "198.51.100.1");
    visit("100000002", "key 2", "198.51.100.1");
    visit("100000003", "key 3", "198.51.100.1");  // the address's third departure: 1 goes
    visit("100000004", "key 4", "198.51.100.2");
    visit("100000005", "key 5", "198.51.100.3");  // the cluster's fifth: 2 goes
    ASSERT_TRUE(await(directory_->claim({"100000003", "key 3"}, kNode)));  // 3's host is back
    visit("100000006", "key 6", "198.51.100.4");  // 3 is the oldest, but online: it stays

    const struct {
        const char* id;
        bool bound;
    } expected[] = {{"100000001", false}, {"100000002", false}, {"100000003", true},
                    {"100000004", true},  {"100000005", true},  {"100000006", true}};
    for (const auto& e : expected) EXPECT_EQ(still_bound(e.id), e.bound) << e.id;
}

}  // namespace
}  // namespace quillfen::testing
