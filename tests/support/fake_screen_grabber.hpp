#pragma once

#include "platform/screen_grabber.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace quillfen::testing {

// A screen that a test scripts: its monitor list and the BGRX pixels a grab of each monitor
// returns. Grabbers made by grabber() share it, so the test can change it while an engine
// owns the grabber.
class FakeScreen : public std::enable_shared_from_this<FakeScreen> {
public:
    static std::shared_ptr<FakeScreen> create(std::vector<MonitorRect> monitors);

    // What a grab of `area` returns from now on; `stride` 0 means rows packed without padding.
    void show(const MonitorRect& area, std::vector<std::uint8_t> bgrx, std::ptrdiff_t stride = 0);

    // The primary monitor: the first after the virtual screen, the only one when there is one,
    // or `primary` once set.
    void set_primary(const MonitorRect& primary) { primary_ = primary; }

    // While failing, every grab answers nullopt.
    void set_failing(bool failing) { failing_ = failing; }

    int grab_count() const { return grab_count_; }

    std::unique_ptr<ScreenGrabber> grabber();

private:
    explicit FakeScreen(std::vector<MonitorRect> monitors) : monitors_(std::move(monitors)) {}

    friend class FakeScreenGrabber;
    struct Image {
        std::vector<std::uint8_t> bgrx;
        std::ptrdiff_t stride;
    };
    static auto key(const MonitorRect& r) { return std::tuple(r.left, r.top, r.width, r.height); }

    std::vector<MonitorRect> monitors_;
    std::optional<MonitorRect> primary_;
    std::map<std::tuple<int, int, int, int>, Image> images_;
    bool failing_ = false;
    int grab_count_ = 0;
};

}  // namespace quillfen::testing
