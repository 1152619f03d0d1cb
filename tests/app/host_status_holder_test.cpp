// The engine's last status, written on one thread and read on another.
#include "app/host_status_holder.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quillfen {
namespace {

TEST(HostStatusHolder, StartsConnectingAndKeepsTheLastReportWithItsLogLine) {
    testing::LogCapture logs;
    HostStatusHolder holder;
    EXPECT_EQ(holder.current().status, "connecting");
    EXPECT_EQ(holder.current().text, "Initializing host engine...");
    holder.on_host_status_change("ready", "Ready to connect (Secure)");
    EXPECT_EQ(holder.current().status, "ready");
    EXPECT_EQ(holder.current().text, "Ready to connect (Secure)");
    EXPECT_TRUE(logs.has("[INFO] Host status: ready - Ready to connect (Secure)"));
}

// Two fixed reports are written in turn by one thread while this one reads; each snapshot must
// equal one of the two pairs in full.
TEST(HostStatusHolder, AReaderNeverSeesTheWordOfOneReportWithTheTextOfAnother) {
    testing::LogCapture logs;  // keeps the many lines off the console
    HostStatusHolder holder;
    // Set before the thread starts, since the initial "connecting" pair matches neither report
    // below and would be counted as mixed.
    holder.on_host_status_change("ready", "Ready to connect (Secure)");
    std::atomic<bool> done{false};
    std::thread engine([&] {
        for (int i = 0; i < 2000; ++i) {
            if (i % 2 == 0) {
                holder.on_host_status_change("connected", "Viewer is currently connected to this computer");
            } else {
                holder.on_host_status_change("ready", "Ready to connect (Secure)");
            }
        }
        // Set after the last write, so the reading loop runs alongside the writes and ends once
        // they are over.
        done = true;
    });
    int mixed = 0;
    while (!done) {
        const HostStatusReport report = holder.current();
        const bool consistent = (report.status == "ready" && report.text == "Ready to connect (Secure)") ||
                                (report.status == "connected" && report.text == "Viewer is currently connected to this computer");
        // Counted rather than checked here, so a broken holder gives one failure, not thousands.
        if (!consistent) ++mixed;
    }
    // Joined before the locals it uses go away; destroying a joinable std::thread ends the
    // process.
    engine.join();
    EXPECT_EQ(mixed, 0);
}

}  // namespace
}  // namespace quillfen
