/*
 * Pairs with a host through the relay, draws the screen stream it sends and measures sizes, ages,
 * gaps and reaction times. One thread runs the io_context, and the connection, picture, watch,
 * ping and sequence number are touched only there: public calls post handlers to it and get
 * answers back through futures. Window figures and the failure text cross threads under a mutex
 * instead. The constructor returns only once paired, after which a receive loop draws each frame
 * or update, acknowledges updates and feeds the figures until an error ends it.
 */
#include "stream_bench/measuring_viewer.hpp"

#include "common/bench_peer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <cmath>
#include <thread>

namespace quillfen::bench {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kScreenRegions = "screen_regions";
constexpr std::string_view kScreenCopies = "screen_copies";
constexpr std::string_view kScreenDeflate = "screen_deflate";

// Checked only between attempts, so a single attempt that hangs can outlast it; start() has its
// own limit for that.
constexpr auto kPairingTime = 10s;
constexpr auto kPairingRetry = 250ms;

double milliseconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double seconds_since_epoch() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A member that must be a number, else the stream is malformed.
double number_member(const Json& data, const char* name) {
    // The error quotes at most 200 characters of the data, which keeps the failure text short.
    if (!data.is_object() || !data.contains(name) || !data[name].is_number()) {
        throw StreamError(std::string("no number \"") + name + "\" in " + data.dump().substr(0, 200));
    }
    return data[name].get<double>();
}

// A picture's side from a frame's data, checked before it becomes an int.
int side_member(const Json& data, const char* name) {
    const double side = number_member(data, name);
    // Written as a negated range so that a NaN fails too; converting a double outside int's range
    // would be undefined. A fraction is cut off, so 1080.5 becomes 1080.
    if (!(side >= 1 && side <= kMaxPictureSide)) throw StreamError(std::string("\"") + name + "\" out of range");
    return static_cast<int>(side);
}

}  // namespace

// Its coroutines hold `this`: they end with the io_context, which the Impl owns.
class MeasuringViewer::Impl {
public:
    Impl(std::uint16_t relay_port, Credentials credentials, Mode mode)
        : relay_{"127.0.0.1", relay_port}, credentials_(std::move(credentials)), mode_(mode) {}

    void start() {
        // Spawned before the thread starts, because run() returns at once when the io_context has
        // no work.
        auto paired = asio::co_spawn(io_, pair(), asio::use_future);
        thread_ = std::thread([this] { io_.run(); });
        // Waits 15 s against pair()'s 10 s, so a refusal normally arrives as pair()'s own
        // exception with its reason; this branch catches a connect or receive that never
        // completes.
        if (paired.wait_for(kPairingTime + 5s) != std::future_status::ready) {
            stop();
            throw std::runtime_error("the viewer got no answer to its pairing");
        }
        try {
            paired.get();
        } catch (...) {
            // The thread must be joined before the exception leaves: destroying a joinable
            // std::thread ends the program.
            stop();
            throw;
        }
    }

    // Leaves the relay at once (the host then sees the viewer go) and ends the thread.
    void stop() {
        // Makes a second call harmless, as when start() has already stopped the thread.
        if (!thread_.joinable()) return;
        std::promise<void> closed;
        asio::post(io_, [this, &closed] {
            if (peer_) peer_->close();
            closed.set_value();
        });
        // Gives the close a chance to run before io_.stop() drops queued handlers. The wait is
        // bounded in case the thread no longer takes work, and the join keeps `closed` alive for
        // as long as the handler could use it.
        closed.get_future().wait_for(5s);
        io_.stop();
        thread_.join();
    }

    void send(std::vector<Bytes> packets) {
        asio::post(io_, [this, packets = std::move(packets)]() mutable { send_now(std::move(packets)); });
    }

    // The future yields the milliseconds from sending to the first drawn picture that shows the
    // effect. Only one watch is held: a newer one replaces it, and the older future then reports a
    // broken promise.
    std::future<double> send_and_watch(std::vector<Bytes> packets, std::shared_ptr<InputEffect> effect) {
        auto watch = std::make_shared<Watch>();
        watch->effect = std::move(effect);
        auto answer = watch->milliseconds.get_future();
        asio::post(io_, [this, packets = std::move(packets), watch]() mutable {
            // These steps share one handler, so no frame can be drawn between noting the old
            // picture and setting the watch. The clock is read after the noting, which therefore
            // costs the measurement nothing.
            watch->effect->note_before(picture_);
            watch->sent = Clock::now();
            send_now(std::move(packets));
            watch_ = watch;
        });
        return answer;
    }

    // Blocks the caller, so it must not be called on the io_context's thread, which has to deliver
    // the answer. After a timeout the ping stays registered until its pong comes or the next ping
    // replaces it.
    std::optional<double> ping(std::chrono::milliseconds timeout) {
        auto pending = std::make_shared<Ping>();
        auto answer = pending->milliseconds.get_future();
        asio::post(io_, [this, pending] {
            pending->number = ++pings_sent_;
            pending->sent = Clock::now();
            ping_ = pending;
            const Json data = {{"timestamp", pending->number}};
            send_packet(serialize_packet(MessageType::PING, data));
        });
        if (answer.wait_for(timeout) != std::future_status::ready) return std::nullopt;
        return answer.get();
    }

    void begin_window() {
        std::lock_guard lock(mutex_);
        window_ = StreamWindow{};
        window_start_ = Clock::now();
        // Forgets the last draw, so the pause before the window's first picture is not counted as
        // a gap.
        last_arrival_.reset();
        recording_ = true;
    }

    StreamWindow end_window() {
        std::lock_guard lock(mutex_);
        recording_ = false;
        window_.seconds = std::chrono::duration<double>(Clock::now() - window_start_).count();
        return window_;
    }

    // Runs on the viewer's thread, so the picture cannot change halfway through. The promise and
    // the pixels are shared because the handler may still run after the caller has timed out.
    PictureDifference compare(std::shared_ptr<const std::vector<std::uint32_t>> screen, int width) {
        auto answer = std::make_shared<std::promise<PictureDifference>>();
        auto future = answer->get_future();
        asio::post(io_, [this, screen, width, answer] {
            PictureDifference difference;
            const auto& mine = picture_.pixels();
            // The width and the pixel count together fix the height. On a mismatch the pixels are
            // not compared, so the other figures keep their initial values.
            difference.same_size = picture_.width() == width && mine.size() == screen->size();
            if (difference.same_size) {
                for (std::size_t i = 0; i < mine.size(); ++i) {
                    if (mine[i] == (*screen)[i]) continue;
                    ++difference.differing_pixels;
                    // Compares the three low bytes separately: 0x102030 against 0x10222D differs
                    // by 3, 2 and 0, so the largest is 3. The top byte takes part only in the
                    // equality test above.
                    for (int shift : {0, 8, 16}) {
                        const int a = static_cast<int>(mine[i] >> shift & 0xFF);
                        const int b = static_cast<int>((*screen)[i] >> shift & 0xFF);
                        difference.largest_channel_difference = std::max(difference.largest_channel_difference, std::abs(a - b));
                    }
                }
            }
            answer->set_value(difference);
        });
        if (future.wait_for(5s) != std::future_status::ready) throw std::runtime_error("the viewer's thread does not answer");
        return future.get();
    }

    std::string failure() const {
        std::lock_guard lock(mutex_);
        return failure_;
    }

private:
    struct Ping {
        std::int64_t number = 0;
        Clock::time_point sent;
        std::promise<double> milliseconds;
    };

    struct Watch {
        std::shared_ptr<InputEffect> effect;
        Clock::time_point sent;
        std::promise<double> milliseconds;
    };

    // Tries until the relay accepts or the deadline passes, keeping the latest refusal for the
    // error. An exception from connect or receive is not retried; it reaches start() through the
    // future.
    asio::awaitable<void> pair() {
        const auto deadline = Clock::now() + kPairingTime;
        std::string refusal;
        while (Clock::now() < deadline) {
            // Each attempt gets a fresh connection, since a refused one is closed below.
            peer_ = std::make_unique<BenchPeer>(io_);
            co_await peer_->connect(relay_);
            send_packet(pairing_request());
            for (;;) {
                const auto message = co_await peer_->receive();
                const auto header = parse_packet_header(message);
                // Other messages may come before the answer and are passed over.
                if (!header || header->kind != MessageType::CONNECT_PARTNER_ACK) continue;
                if (header->data.value("success", false)) {
                    on_paired();
                    co_return;
                }
                refusal = header->data.value("error", std::string("no reason"));
                // Leaves only the inner loop; the outer one pauses and tries again.
                break;
            }
            peer_->close();
            asio::steady_timer pause(io_, kPairingRetry);
            co_await pause.async_wait(asio::use_awaitable);
        }
        throw std::runtime_error("the relay refused the pairing: " + refusal);
    }

    // Built outside the coroutine: GCC 12 mishandles braced temporaries in coroutine frames.
    Bytes pairing_request() const {
        const Json request = {{"partner_id", credentials_.partner_id}, {"partner_passcode", credentials_.password}};
        return serialize_packet(MessageType::CONNECT_PARTNER, request);
    }

    void acknowledge(const Json& seq) {
        const Json ack = {{"seq", seq}};
        send_packet(serialize_packet(MessageType::SCREEN_ACK, ack));
    }

    void on_paired() {
        // In frames mode nothing is announced, so the host is never told of these features.
        if (mode_ == Mode::regions) {
            const Json features = {{"features", Json::array({kScreenRegions, kScreenCopies, kScreenDeflate})}};
            send_packet(serialize_packet(MessageType::VIEWER_FEATURES, features));
        }
        // The loop outlives pair() and goes on using the same peer_. Since detached discards
        // exceptions, the loop records its own failure.
        asio::co_spawn(io_, receive_loop(), asio::detached);
    }

    asio::awaitable<void> receive_loop() {
        try {
            for (;;) {
                const auto message = co_await peer_->receive();
                // Taken before parsing, so draw_ms covers parsing and drawing as well as the
                // acknowledgement of an update.
                const auto arrived = Clock::now();
                const auto header = parse_packet_header(message);
                if (!header) continue;
                // A view into the message, valid only for this pass of the loop.
                const auto payload = message.subspan(header->payload_offset, header->payload_size);
                if (header->kind == MessageType::SCREEN_FRAME) {
                    picture_.draw_frame(payload, side_member(header->data, "orig_width"), side_member(header->data, "orig_height"));
                    drawn(header->data, message.size(), arrived, nullptr);
                } else if (header->kind == MessageType::SCREEN_UPDATE) {
                    const UpdateShape shape = picture_.draw_update(payload);
                    // Checked before acknowledging, so an update without a numeric seq ends the
                    // loop unacknowledged. The acknowledgement echoes the original JSON value
                    // rather than this double.
                    const double seq = number_member(header->data, "seq");
                    acknowledge(header->data["seq"]);
                    drawn(header->data, message.size(), arrived, &shape);
                    // Counts jumps, not missing numbers: 7 followed by 10 adds one. The first
                    // update has nothing to compare with.
                    if (last_seq_ && seq != *last_seq_ + 1) skipped_seq();
                    last_seq_ = seq;
                } else if (header->kind == MessageType::PONG) {
                    answered(header->data);
                }
            }
        } catch (const std::exception& e) {
            // Ends the stream for good; the picture stays as last drawn, and failure() tells the
            // measuring thread why.
            std::lock_guard lock(mutex_);
            failure_ = e.what();
        }
    }

    // Accounts for a frame or update just drawn, and ends the watch its picture satisfies.
    void drawn(const Json& data, std::size_t message_bytes, Clock::time_point arrived, const UpdateShape* shape) {
        const auto now = Clock::now();
        // Uses the wall clock because the timestamp comes from the sender, so both clocks must
        // agree. A timestamp of 100.00 read at 100.25 gives 250 ms.
        const double age_ms = (seconds_since_epoch() - number_member(data, "timestamp")) * 1000;
        // Comes before the recording test, so watches also complete outside a window.
        if (watch_ && watch_->effect->shown_in(picture_)) {
            watch_->milliseconds.set_value(milliseconds_between(watch_->sent, now));
            watch_.reset();
        }
        std::lock_guard lock(mutex_);
        if (!recording_) return;
        window_.bytes += message_bytes;
        window_.frame_age_ms.push_back(age_ms);
        window_.draw_ms.push_back(milliseconds_between(arrived, now));
        window_.message_bytes.push_back(static_cast<double>(message_bytes));
        // Measured between finished draws: draws at 100, 133 and 400 ms give a longest gap of 267
        // ms. The stretch from the last draw to the window's end is not included.
        if (last_arrival_) window_.longest_gap_ms = std::max(window_.longest_gap_ms, milliseconds_between(*last_arrival_, now));
        last_arrival_ = now;
        if (!shape) {
            ++window_.frames;
            return;
        }
        ++window_.updates;
        window_.rects.push_back(shape->rects);
        // Strictly greater, so the earliest of equally large updates is kept.
        if (message_bytes > window_.largest_update_bytes) {
            window_.largest_update_bytes = message_bytes;
            window_.largest_update = *shape;
        }
        auto& totals = window_.shape_totals;
        totals.rects += shape->rects;
        for (std::size_t f = 0; f < totals.rects_by_format.size(); ++f) {
            totals.rects_by_format[f] += shape->rects_by_format[f];
            totals.image_bytes_by_format[f] += shape->image_bytes_by_format[f];
        }
        totals.area_pixels += shape->area_pixels;
        totals.full_size_jpeg_pixels += shape->full_size_jpeg_pixels;
        totals.overlapping_pairs += shape->overlapping_pairs;
        // The post-increment is zero only for the window's first overlapping update, so
        // first_overlap keeps that one while later ones are just counted.
        if (shape->overlapping_pairs > 0 && window_.overlapping_updates++ == 0) totals.first_overlap = shape->first_overlap;
    }

    void answered(const Json& pong) {
        // A late pong is ignored: once ping 2 is out, an answer carrying 1 no longer matches. A
        // missing client_ts becomes null, which equals no number.
        if (!ping_ || !pong.is_object() || pong.value("client_ts", Json()) != Json(ping_->number)) return;
        ping_->milliseconds.set_value(milliseconds_between(ping_->sent, Clock::now()));
        ping_.reset();
    }

    void skipped_seq() {
        // Takes the lock anew, so it must be called after drawn() has returned; std::mutex cannot
        // be locked twice by one thread.
        std::lock_guard lock(mutex_);
        if (recording_) ++window_.skipped_seqs;
    }

    void send_now(std::vector<Bytes> packets) {
        for (auto& packet : packets) send_packet(std::move(packet));
    }

    // Call only on the io_context's thread, where pair() creates and replaces peer_.
    void send_packet(Bytes packet) { peer_->send(std::make_shared<const Bytes>(std::move(packet))); }

    asio::io_context io_{1};  // first made, last gone: the coroutines' frames go with it
    const RelayAddress relay_;
    const Credentials credentials_;
    const Mode mode_;
    std::thread thread_;
    std::unique_ptr<BenchPeer> peer_;
    ViewerPicture picture_;
    std::shared_ptr<Watch> watch_;
    std::shared_ptr<Ping> ping_;
    std::int64_t pings_sent_ = 0;
    // Held as a double like the value it is compared with, which is exact for whole numbers up to
    // 2^53.
    std::optional<double> last_seq_;

    mutable std::mutex mutex_;  // the window's figures and the failure, read by the measuring thread
    bool recording_ = false;
    StreamWindow window_;
    Clock::time_point window_start_;
    // Despite the name, the time at which the last picture was finished, not received.
    std::optional<Clock::time_point> last_arrival_;
    std::string failure_;
};

MeasuringViewer::MeasuringViewer(std::uint16_t relay_port, const Credentials& credentials, Mode mode)
    : impl_(std::make_unique<Impl>(relay_port, credentials, mode)) {
    // Blocks until paired and throws if that fails; start() has then already joined the thread, as
    // this destructor will not run.
    impl_->start();
}

// The thread must end before impl_ is destroyed, because its handlers use the Impl's members.
MeasuringViewer::~MeasuringViewer() { impl_->stop(); }

void MeasuringViewer::send(std::vector<Bytes> packets) { impl_->send(std::move(packets)); }

std::future<double> MeasuringViewer::send_and_watch(std::vector<Bytes> packets, std::shared_ptr<InputEffect> effect) {
    return impl_->send_and_watch(std::move(packets), std::move(effect));
}

std::optional<double> MeasuringViewer::ping(std::chrono::milliseconds timeout) { return impl_->ping(timeout); }

void MeasuringViewer::begin_window() { impl_->begin_window(); }

StreamWindow MeasuringViewer::end_window() { return impl_->end_window(); }

PictureDifference MeasuringViewer::compare(std::shared_ptr<const std::vector<std::uint32_t>> pixels, int width) {
    return impl_->compare(std::move(pixels), width);
}

std::string MeasuringViewer::failure() const { return impl_->failure(); }

}  // namespace quillfen::bench
