#pragma once

#include "common/quillfen_program.hpp"
#include "support/viewer_picture.hpp"

#include "core/protocol/packet.hpp"

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillfen::bench {

using testing::kMaxPictureSide;
using testing::StreamError;
using testing::UpdateShape;
using testing::ViewerPicture;

// What the viewer received over a measuring window.
struct StreamWindow {
    double seconds = 0;
    std::uint64_t bytes = 0;  // WebSocket message bytes of SCREEN_FRAMEs and SCREEN_UPDATEs
    int frames = 0;           // SCREEN_FRAMEs
    int updates = 0;          // SCREEN_UPDATEs
    std::vector<double> frame_age_ms;   // host's capture time to this viewer's draw, one per frame or update
    std::vector<double> message_bytes;  // one per frame or update
    std::vector<double> draw_ms;        // this viewer's decode and draw, one per frame or update
    std::vector<double> rects;          // one per update
    UpdateShape shape_totals;           // all updates' rects together
    UpdateShape largest_update;         // the update of the most bytes
    std::uint64_t largest_update_bytes = 0;
    double longest_gap_ms = 0;          // between two frames or updates
    int skipped_seqs = 0;               // updates whose seq did not follow the one before
    int overlapping_updates = 0;        // updates with rects that share pixels

    int pictures() const { return frames + updates; }
};

// How far the viewer's picture is from the screen it shows.
struct PictureDifference {
    bool same_size = false;
    std::uint64_t differing_pixels = 0;
    int largest_channel_difference = 0;
    bool exact() const { return same_size && differing_pixels == 0; }
};

// What shows that an input has taken effect, judged on the viewer's picture. Both calls run on
// the viewer's thread.
class InputEffect {
public:
    virtual ~InputEffect() = default;
    // The picture as it is when the input is sent.
    virtual void note_before(const ViewerPicture& picture) = 0;
    virtual bool shown_in(const ViewerPicture& picture) const = 0;
};

// A viewer that measures the screen stream it is sent: it pairs through the relay at
// 127.0.0.1:`relay_port` (which may be a link emulator's), keeps the picture it was sent,
// acknowledges each region update once drawn, and counts what arrives. Asks for region updates
// in Mode::regions and draws whatever the host sends (frames too); Mode::frames asks for
// nothing, as a viewer that predates the region stream. Runs on a thread of its own; every
// member may be called from one other thread.
class MeasuringViewer {
public:
    enum class Mode { regions, frames };

    // Connects and pairs (retrying for 10 seconds while the host has not registered). Throws
    // when it cannot.
    MeasuringViewer(std::uint16_t relay_port, const Credentials& credentials, Mode mode);
    ~MeasuringViewer();
    MeasuringViewer(const MeasuringViewer&) = delete;
    MeasuringViewer& operator=(const MeasuringViewer&) = delete;

    void send(std::vector<Bytes> packets);

    // Sends `packets` and answers the milliseconds from then until the first drawn picture in
    // which `effect` shows. One watch at a time; a later one replaces it.
    std::future<double> send_and_watch(std::vector<Bytes> packets, std::shared_ptr<InputEffect> effect);

    // Milliseconds from a PING to the host's PONG; nullopt when none comes within `timeout`.
    std::optional<double> ping(std::chrono::milliseconds timeout);

    void begin_window();
    StreamWindow end_window();

    // The viewer's picture against the screen's `pixels` (0xRRGGBB rows, `width` wide).
    PictureDifference compare(std::shared_ptr<const std::vector<std::uint32_t>> pixels, int width);

    // Why the stream broke (a malformed update, a closed connection), empty while it runs.
    std::string failure() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillfen::bench
