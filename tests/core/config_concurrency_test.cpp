#include "app/config_store.hpp"
#include "core/config/app_config.hpp"
#include "core/config/permissions.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <sstream>
#include <thread>

namespace quillfen {
namespace {

using ::testing::MatchesRegex;
using testing::TempDir;
using testing::read_file;

// Several threads use the store at once, as the start-up, web server and engine threads do,
// while an outside reader keeps opening the file without the store's lock: every version it
// sees must be whole.
TEST(ConfigConcurrency, ParallelSetGetAndAuditNeverTearTheFileOrTheLog) {
    TempDir dir;
    AppConfig config = make_config_store(dir.path() / ".quillfen");
    config.set("permanent_password", "hunter2");
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 30;

    std::atomic<bool> writers_done{false};
    std::atomic<int> torn_reads{0};
    std::thread reader([&] {
        while (!writers_done) {
            const Json file = Json::parse(read_file(config.CONFIG_PATH), nullptr, false);
            if (!file.is_object() || file.size() < 9) ++torn_reads;
        }
    });

    std::vector<std::thread> writers;
    for (int t = 0; t < THREADS; ++t) {
        writers.emplace_back([&config, t] {
            const std::string key = "thread_" + std::to_string(t);
            for (int round = 0; round < ROUNDS; ++round) {
                config.set(key, round);
                EXPECT_EQ(config.get(key), round);
                EXPECT_EQ(config.get("permanent_password"), "hunter2");
                config.log_audit(key + " round " + std::to_string(round));
                if (round % 10 == t) {
                    EXPECT_TRUE(config.load().contains("host_id"));
                    EXPECT_LE(config.get_audit_logs(5).size(), 5u);
                }
            }
        });
    }
    for (auto& writer : writers) writer.join();
    writers_done = true;
    reader.join();

    EXPECT_EQ(torn_reads, 0);
    AppConfig restarted = make_config_store(dir.path() / ".quillfen");
    for (int t = 0; t < THREADS; ++t) EXPECT_EQ(restarted.get("thread_" + std::to_string(t)), ROUNDS - 1);
    EXPECT_EQ(restarted.get("permanent_password"), "hunter2");

    std::istringstream log(read_file(config.AUDIT_LOG_PATH));
    std::set<std::string> messages;
    for (std::string line; std::getline(log, line);) {
        ASSERT_THAT(line, MatchesRegex(R"(\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\] thread_[0-9] round [0-9]+)"))
            << "torn audit line";
        messages.insert(line.substr(22));
    }
    EXPECT_EQ(messages.size(), static_cast<std::size_t>(THREADS * ROUNDS));
}

// The host engine keeps the gates it heard last: with changes made on several threads at once
// that must be the store's own, and a listener whose subscription has ended is never called.
TEST(ConfigConcurrency, PermissionListenersHearTheChangesInTheOrderTheyWereMade) {
    TempDir dir;
    AppConfig config = make_config_store(dir.path() / ".quillfen");
    config.load();
    Permissions last_heard;
    AppConfig::Subscription following = config.on_permissions_change([&](const Permissions& now) { last_heard = now; });
    std::atomic<bool> ended{false};
    std::atomic<int> late_calls{0};
    AppConfig::Subscription leaving = config.on_permissions_change([&](const Permissions&) {
        if (ended) ++late_calls;
    });

    std::vector<std::thread> threads;
    for (const char* key : {"allow_input", "allow_file_transfer", "allow_clipboard"}) {
        threads.emplace_back([&config, key] {
            for (int round = 0; round < 40; ++round) config.set(key, round % 2 == 1);  // ends on
        });
    }
    threads.emplace_back([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        leaving = {};
        ended = true;
    });
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(late_calls, 0);
    EXPECT_EQ(last_heard, config.permissions());
    EXPECT_EQ(last_heard, (Permissions{true, true, true}));
}

}  // namespace
}  // namespace quillfen
