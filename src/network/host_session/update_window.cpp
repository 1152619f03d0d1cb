#include "network/host_session/update_window.hpp"

#include <algorithm>
#include <limits>

namespace quillfen {
namespace {

// How long a measurement counts: the link's rate and round trip change, and an old best would
// keep the window too large.
constexpr auto kRateSpan = std::chrono::seconds(2);
constexpr auto kRoundTripSpan = std::chrono::seconds(10);
// Below this an interval between acknowledgements says more about timers than about the link.
constexpr double kMinInterval = 0.001;
// Round trips kept: a few seconds' worth at the highest frame rate.
constexpr std::size_t kMaxRoundTrips = 512;

double seconds(UpdateWindow::Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

bool UpdateWindow::is_open() const {
    if (in_flight_.empty()) return true;
    if (in_flight_.size() >= kMaxUpdates) return false;
    return static_cast<double>(in_flight_bytes_) < window_bytes_;
}

void UpdateWindow::on_sent(std::int64_t seq, std::size_t bytes, Clock::time_point now) {
    in_flight_.push_back(Sent{seq, bytes, now});
    in_flight_bytes_ += bytes;
}

UpdateWindow::Ack UpdateWindow::on_ack(const Json& data, Clock::time_point now) {
    const Json seq_value = data.is_object() ? data.value("seq", Json()) : Json();
    if (!seq_value.is_number_integer()) return Ack::unknown;
    const auto seq = seq_value.get<std::int64_t>();
    const auto newest_acked = std::find_if(in_flight_.rbegin(), in_flight_.rend(), [&](const Sent& s) { return s.seq <= seq; });
    // Sequence numbers only grow, so an ack that matches no update in flight is stale or false.
    if (newest_acked == in_flight_.rend() || newest_acked->seq != seq) return Ack::unknown;

    const std::size_t count = static_cast<std::size_t>(in_flight_.rend() - newest_acked);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i) bytes += in_flight_[i].bytes;
    const Clock::time_point oldest_sent = in_flight_.front().at;
    const Clock::time_point newest_sent = newest_acked->at;
    const std::size_t newest_bytes = newest_acked->bytes;
    in_flight_.erase(in_flight_.begin(), in_flight_.begin() + static_cast<std::ptrdiff_t>(count));
    in_flight_bytes_ -= bytes;

    // Delivered bytes over the time the link spent on them: since the last acknowledgement when
    // they were already on the way, else since they were sent.
    const Clock::time_point start = last_ack_ ? std::max(*last_ack_, oldest_sent) : oldest_sent;
    last_ack_ = now;
    keep_largest(delivery_rates_, Sample{static_cast<double>(bytes) / std::max(kMinInterval, seconds(now - start)), now},
                 kRateSpan);
    round_trips_.push_back(RoundTrip{seconds(now - newest_sent), newest_bytes, now});
    while (round_trips_.size() > kMaxRoundTrips || round_trips_.front().at + kRoundTripSpan < now) round_trips_.pop_front();
    last_update_bytes_ = newest_bytes;
    update_window();
    return Ack::accepted;
}

// A monotonic queue: the front is the largest sample of the span.
void UpdateWindow::keep_largest(std::deque<Sample>& samples, Sample sample, Clock::duration span) {
    while (!samples.empty() && samples.back().value <= sample.value) samples.pop_back();
    samples.push_back(sample);
    while (samples.front().at + span < sample.at) samples.pop_front();
}

// The link's own round trip is an update's round trip less the time the link took to carry it,
// at the best rate seen; taken anew from every kept round trip, since early ones were measured
// before the rate was known. The window holds that round trip's worth of bytes and one update
// more: with less the link would idle between updates, with more they would queue.
void UpdateWindow::update_window() {
    const double rate = delivery_rates_.front().value;
    double propagation = std::numeric_limits<double>::infinity();
    for (const RoundTrip& r : round_trips_) {
        propagation = std::min(propagation, r.seconds - static_cast<double>(r.bytes) / rate);
    }
    window_bytes_ = rate * std::max(kMinInterval, propagation) + static_cast<double>(last_update_bytes_);
}

void UpdateWindow::note_pass(bool blocked, int ceiling, Clock::time_point now) {
    if (!period_start_) period_start_ = now;
    ++period_passes_;
    if (blocked) ++period_blocked_;
    if (now - *period_start_ < kQualityPeriod) return;
    const int current = quality(ceiling);
    if (period_blocked_ * 2 > period_passes_) {
        quality_limit_ = std::max(kMinQuality, current - kQualityStepDown);
    } else if (period_blocked_ == 0) {
        quality_limit_ = std::min(100, current + kQualityStepUp);
    }
    period_start_ = now;
    period_passes_ = 0;
    period_blocked_ = 0;
}

void UpdateWindow::reset() { *this = UpdateWindow(); }

}  // namespace quillfen
