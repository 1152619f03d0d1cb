#pragma once

#include "base/json.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace quillfen {

// The updates sent to a viewer and not yet acknowledged as drawn, and how many may be: what the
// link carries in one round trip, measured from the acknowledgements, plus the last update, and
// always at least one. While the window is full nothing is sent and changes gather on the
// screen, so the next update carries all of them and nothing stale waits in a queue. It also
// lowers the JPEG quality while the link is the limit and raises it again when it is not.
class UpdateWindow {
public:
    using Clock = std::chrono::steady_clock;

    // Never more unacknowledged updates than this, however fast the link looks.
    static constexpr std::size_t kMaxUpdates = 8;
    // How far the JPEG quality steps down while the link is the limit, and how often it moves.
    static constexpr int kMinQuality = 30;
    static constexpr int kQualityStepDown = 10;
    static constexpr int kQualityStepUp = 5;
    static constexpr auto kQualityPeriod = std::chrono::milliseconds(500);

    enum class Ack { accepted, unknown };

    // True when another update may be sent now.
    bool is_open() const;

    void on_sent(std::int64_t seq, std::size_t bytes, Clock::time_point now);

    // A SCREEN_ACK's data: {"seq": n} acknowledges every update up to n. Anything else — no
    // number, a sequence never sent or already acknowledged — changes nothing.
    Ack on_ack(const Json& data, Clock::time_point now);

    // One pass of the stream, which found the window full (`blocked`) or not. Every period the
    // quality steps down when most passes were blocked and up when none was, never above
    // `ceiling`, the preset's quality.
    void note_pass(bool blocked, int ceiling, Clock::time_point now);
    int quality(int ceiling) const { return std::min(ceiling, quality_limit_); }

    // Forgets everything: a new viewer, or a viewer that switched to region updates.
    void reset();

    std::size_t unacknowledged_updates() const { return in_flight_.size(); }
    std::size_t unacknowledged_bytes() const { return in_flight_bytes_; }

private:
    struct Sent {
        std::int64_t seq;
        std::size_t bytes;
        Clock::time_point at;
        // What had been delivered when it was sent, and since when: its delivery rate is
        // measured over its whole round trip, so acknowledgements that arrive bunched together
        // do not make the link look faster than it is.
        std::uint64_t delivered_before;
        Clock::time_point delivered_since;
    };
    struct Sample {
        double value;
        Clock::time_point at;
    };
    // An acknowledged update: how long from its sending to its acknowledgement, and its size.
    struct RoundTrip {
        double seconds;
        std::size_t bytes;
        Clock::time_point at;
    };
    static void keep_largest(std::deque<Sample>& samples, Sample sample, Clock::duration span);
    void update_window();

    std::deque<Sent> in_flight_;
    std::size_t in_flight_bytes_ = 0;
    std::optional<Clock::time_point> last_ack_;
    std::uint64_t delivered_ = 0;  // bytes acknowledged in all
    std::deque<Sample> delivery_rates_;  // bytes per second, the largest of the last seconds first
    std::deque<RoundTrip> round_trips_;  // of the last seconds, oldest first
    double window_bytes_ = 0;
    std::size_t last_update_bytes_ = 0;
    int quality_limit_ = 100;
    std::optional<Clock::time_point> period_start_;
    int period_passes_ = 0;
    int period_blocked_ = 0;
};

}  // namespace quillfen
