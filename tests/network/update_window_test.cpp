// The update window on a simulated link: how much it lets out, what it learns from the
// acknowledgements, and the quality it asks for while the link is the limit.
#include "network/host_session/update_window.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>

namespace quillfen {
namespace {

using Clock = UpdateWindow::Clock;
using std::chrono::milliseconds;

// A link that delivers at `bytes_per_second` after `one_way` of delay each way; updates are
// drawn as soon as they arrive.
struct Link {
    double bytes_per_second;
    milliseconds one_way;
    bool bunched = false;  // the viewer acknowledges two updates at a time
};

struct RunResult {
    int updates = 0;
    double worst_age_ms = 0;  // from sending to the acknowledgement
    int last_quality = 0;
};

// Sends updates of `bytes` whenever the window opens, for `duration` of simulated time.
RunResult run(const Link& link, std::size_t bytes, milliseconds duration) {
    UpdateWindow window;
    Clock::time_point now{};
    const Clock::time_point end = now + duration;
    Clock::time_point link_free = now;
    std::deque<std::pair<std::int64_t, Clock::time_point>> acks;  // when each ack reaches the host
    std::map<std::int64_t, Clock::time_point> sent_at;
    std::int64_t seq = 0;
    RunResult result;
    while (now < end) {
        while (!acks.empty() && acks.front().second <= now) {
            EXPECT_EQ(window.on_ack(Json{{"seq", acks.front().first}}, acks.front().second), UpdateWindow::Ack::accepted);
            const double age = std::chrono::duration<double, std::milli>(acks.front().second - sent_at[acks.front().first]).count();
            result.worst_age_ms = std::max(result.worst_age_ms, age);
            acks.pop_front();
        }
        const bool open = window.is_open();
        window.note_pass(!open, 70, now);
        if (open) {
            ++seq;
            window.on_sent(seq, bytes, now);
            sent_at[seq] = now;
            const auto transmit = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(static_cast<double>(bytes) / link.bytes_per_second));
            link_free = std::max(link_free, now) + transmit;
            acks.emplace_back(seq, link_free + 2 * link.one_way);
            // An odd update's acknowledgement waits for the next one's and arrives with it.
            if (link.bunched && seq % 2 == 0 && acks.size() >= 2) acks[acks.size() - 2].second = acks.back().second;
            ++result.updates;
        }
        now += milliseconds(1);
    }
    result.last_quality = window.quality(70);
    return result;
}

TEST(UpdateWindow, FillsAFastLinkAndKeepsNoQueueOnASlowOne) {
    struct Case {
        const char* name;
        Link link;
        std::size_t bytes;
        double min_updates_per_second;
        double max_age_ms;
    };
    const Case cases[] = {
        // 10 Mbit/s, 40 ms each way, 73 KB updates: 17 a second fill it, and without a window
        // the queue grows for as long as the stream runs.
        {"slow link, large updates", {1.25e6, milliseconds(40)}, 73'000, 15, 250},
        {"50 Mbit/s, 20 ms", {6.25e6, milliseconds(20)}, 73'000, 60, 120},
        {"fast link, small updates", {1.25e8, milliseconds(1)}, 2'000, 500, 20},
        {"long fat link", {1.25e7, milliseconds(100)}, 73'000, 30, 300},
        {"slow link, bunched acknowledgements", {1.25e6, milliseconds(40), true}, 73'000, 12, 400},
    };
    for (const Case& c : cases) {
        const RunResult r = run(c.link, c.bytes, milliseconds(10'000));
        EXPECT_GE(r.updates / 10.0, c.min_updates_per_second) << c.name;
        EXPECT_LE(r.worst_age_ms, c.max_age_ms) << c.name;
    }
}

TEST(UpdateWindow, OneUpdateBeforeAnythingIsMeasuredAndNeverMoreThanItsBound) {
    UpdateWindow window;
    const Clock::time_point t0{};
    EXPECT_TRUE(window.is_open());
    window.on_sent(1, 100, t0);
    EXPECT_FALSE(window.is_open());
    // A link that seems endless: the count still bounds the window.
    window.on_ack(Json{{"seq", 1}}, t0 + milliseconds(1000));
    for (std::int64_t seq = 2; window.is_open(); ++seq) window.on_sent(seq, 1, t0 + milliseconds(1000));
    EXPECT_EQ(window.unacknowledged_updates(), UpdateWindow::kMaxUpdates);
}

TEST(UpdateWindow, AcknowledgementsCountOnlyForUpdatesInFlight) {
    UpdateWindow window;
    const Clock::time_point t0{};
    for (std::int64_t seq = 5; seq <= 7; ++seq) window.on_sent(seq, 1000, t0);
    for (const Json& data : {Json{{"seq", 4}}, Json{{"seq", 8}}, Json{{"seq", "6"}}, Json{{"seq", 6.5}},
                             Json{{"seq", nullptr}}, Json::object(), Json(nullptr), Json::array({6}),
                             Json{{"seq", std::int64_t{1} << 62}}, Json{{"seq", -6}}}) {
        EXPECT_EQ(window.on_ack(data, t0 + milliseconds(10)), UpdateWindow::Ack::unknown) << data.dump();
    }
    EXPECT_EQ(window.unacknowledged_updates(), 3u);
    EXPECT_EQ(window.on_ack(Json{{"seq", 6}}, t0 + milliseconds(10)), UpdateWindow::Ack::accepted);
    EXPECT_EQ(window.unacknowledged_updates(), 1u) << "an acknowledgement covers the updates before it";
    EXPECT_EQ(window.unacknowledged_bytes(), 1000u);
    EXPECT_EQ(window.on_ack(Json{{"seq", 6}}, t0 + milliseconds(11)), UpdateWindow::Ack::unknown) << "twice";
}

TEST(UpdateWindow, QualityStepsDownWhileTheLinkIsTheLimitAndBackUpToThePreset) {
    UpdateWindow window;
    Clock::time_point now{};
    for (int pass = 0; pass < 200; ++pass, now += milliseconds(33)) window.note_pass(true, 70, now);
    EXPECT_EQ(window.quality(70), UpdateWindow::kMinQuality);
    for (int pass = 0; pass < 200; ++pass, now += milliseconds(33)) window.note_pass(false, 70, now);
    EXPECT_EQ(window.quality(70), 70) << "the preset is the ceiling";
    EXPECT_EQ(window.quality(55), 55);
}

}  // namespace
}  // namespace quillfen
