/*
 * Checks the text of a log line and then its delivery: several threads log at once through a
 * replaceable sink, and each message must arrive whole.
 */
#include "base/log.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

namespace quillfen {
namespace {

TEST(LogLine, HasDateTimeMillisLevelAndMessageOnly) {
    const std::regex layout(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} \[(INFO|WARNING|ERROR)\] .*)");
    for (auto level : {LogLevel::info, LogLevel::warning, LogLevel::error}) {
        const std::string line = format_log_line(level, "Host registered: 123");
        EXPECT_TRUE(std::regex_match(line, layout)) << line;
        EXPECT_TRUE(line.ends_with("] Host registered: 123")) << line;
    }
    EXPECT_NE(format_log_line(LogLevel::warning, "x").find(" [WARNING] x"), std::string::npos);
}

TEST(Logger, NameStaysOutOfTheLineAndLinesStayWholeAcrossThreads) {
    std::vector<std::string> lines;
    // The vector has no lock of its own, so this relies on the logger calling the sink for one
    // line at a time.
    set_log_sink([&](LogLevel, std::string_view line) { lines.emplace_back(line); });
    {
        // Leaving this block joins the threads, so all 4 * 50 = 200 lines are in before the sink
        // goes and they are counted.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([t] {
                Logger log("RelayServer");
                for (int i = 0; i < 50; ++i) log.info("thread " + std::to_string(t) + " line " + std::to_string(i));
            });
        }
    }
    set_log_sink({});
    ASSERT_EQ(lines.size(), 200u);
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("RelayServer"), std::string::npos);
        EXPECT_NE(line.find("[INFO] thread "), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace quillfen
