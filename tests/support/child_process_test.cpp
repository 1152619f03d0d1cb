/*
 * Runs real programs, mostly sh and sleep, and checks the lines, wait statuses and signals that
 * come back through ChildProcess. Events that must happen get a generous 10 s bound, so a slow
 * machine does not fail them, while the 100 ms bounds cover events that must not happen. A test
 * that leaves its child running relies on the destructor to stop it.
 */
#include "support/child_process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>

namespace quillfen::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Stops at the first nullopt, which means either that the output ended or that 10 s passed in
// silence; output_ended() tells the two apart.
std::vector<std::string> remaining_lines(ChildProcess& child) {
    std::vector<std::string> lines;
    while (const auto line = child.read_line(10s)) lines.push_back(*line);
    return lines;
}

TEST(ChildProcess, PassesArgumentsAndEnvironmentAndReturnsStandardErrorLinesAndExitStatus) {
    ChildProcess::Options options;
    options.environment = {"GREETING=hello"};
    // The "sh" after the script becomes $0, so "world" is $1. Without merge_stdout, "to-stdout"
    // goes to /dev/null and must not show up among the lines.
    ChildProcess child("sh", {"-c", R"(echo "$GREETING $1" >&2; echo to-stdout; printf 'no line end' >&2; exit 3)", "sh", "world"},
                       options);

    EXPECT_THAT(remaining_lines(child), ElementsAre("hello world", "no line end"));
    EXPECT_TRUE(child.output_ended());
    const auto status = child.wait(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 3) << *status;
}

TEST(ChildProcess, AProgramThatCannotRunSaysSoAndExitsWith127) {
    // The fork succeeds, so nothing is thrown here: exec fails in the child, which reports it
    // through the pipe and its exit status.
    ChildProcess child("quillfen-no-such-program", {});
    EXPECT_THAT(remaining_lines(child), ElementsAre("cannot run quillfen-no-such-program"));
    const auto status = child.wait(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 127) << *status;
}

TEST(ChildProcess, ReadsAndWaitsGiveUpAfterTheirBoundAndSignalsReachTheChild) {
    ChildProcess child("sleep", {"30"});
    EXPECT_FALSE(child.read_line(100ms));
    EXPECT_FALSE(child.output_ended());
    EXPECT_FALSE(child.wait(100ms));

    // SIGUSR1 ends a process by default and is not a signal stop() sends, so the status proves
    // that this very signal arrived.
    child.send_signal(SIGUSR1);
    const auto status = child.wait(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGUSR1) << *status;
}

TEST(ChildProcess, StopKillsAChildThatIgnoresTerm) {
    ChildProcess child("sh", {"-c", "trap '' TERM; echo ready >&2; while :; do sleep 0.05; done"});
    // The script echoes only after setting its trap, so waiting for the line keeps SIGTERM from
    // arriving while it would still kill.
    ASSERT_EQ(child.read_line(10s), "ready");

    const auto status = child.stop(200ms);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;
}

TEST(ChildProcess, EndsWithTheThreadThatStartedIt) {
    std::unique_ptr<ChildProcess> child;
    // The object outlives the thread, so only the kernel's parent-death signal can end the child.
    std::thread([&child] { child = std::make_unique<ChildProcess>("sleep", std::vector<std::string>{"30"}); }).join();

    // The constructor returned only once the child's exec had closed the start pipe, so the death
    // signal was requested before the thread ended.
    const auto status = child->wait(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
}

TEST(ChildProcess, KeepsOnlyTheNewestUnreadLinesButShowsEveryLineToTheWatcher) {
    // Atomic because the reader thread increments it, and declared before the child so that it
    // outlives that thread, which the child's destructor joins.
    std::atomic<int> seen{0};
    ChildProcess::Options options;
    options.on_line = [&seen](const std::string&) { ++seen; };
    options.kept_lines = 3;
    ChildProcess child("sh", {"-c", "i=1; while [ $i -le 50 ]; do echo line $i >&2; i=$((i+1)); done"}, options);
    // Reading must wait for all 50 lines, since a line taken earlier would escape the dropping; 47
    // are dropped and 3 stay.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (seen < 50 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);

    EXPECT_EQ(seen, 50);
    EXPECT_THAT(remaining_lines(child), ElementsAre("line 48", "line 49", "line 50"));
}

}  // namespace
}  // namespace quillfen::testing
