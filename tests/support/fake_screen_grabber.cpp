/*
 * Serves scripted monitors and pixels through the ScreenGrabber interface. Each grabber keeps the
 * FakeScreen alive and reads its state at call time, so later changes by the test show in the next
 * call.
 */
#include "support/fake_screen_grabber.hpp"

namespace quillfen::testing {

class FakeScreenGrabber final : public ScreenGrabber {
public:
    explicit FakeScreenGrabber(std::shared_ptr<FakeScreen> screen) : screen_(std::move(screen)) {}

    std::vector<MonitorRect> monitors() const override { return screen_->monitors_; }

    MonitorRect primary_monitor() const override {
        const auto& monitors = screen_->monitors_;
        if (screen_->primary_) return *screen_->primary_;
        if (monitors.empty()) return {};
        return monitors.size() > 1 ? monitors[1] : monitors[0];
    }

    std::optional<ScreenImage> grab(const MonitorRect& area) override {
        // Counted before the outcome is known, so failed grabs count too.
        ++screen_->grab_count_;
        // Position and size must all match an area given to show(); otherwise the grab fails.
        const auto found = screen_->images_.find(FakeScreen::key(area));
        if (screen_->failing_ || found == screen_->images_.end()) return std::nullopt;
        const FakeScreen::Image& image = found->second;
        // Points into the stored image without copying the pixels here.
        return ScreenImage{image.bgrx.data(), area.width, area.height, image.stride};
    }

private:
    std::shared_ptr<FakeScreen> screen_;
};

std::shared_ptr<FakeScreen> FakeScreen::create(std::vector<MonitorRect> monitors) {
    return std::shared_ptr<FakeScreen>(new FakeScreen(std::move(monitors)));
}

void FakeScreen::show(const MonitorRect& area, std::vector<std::uint8_t> bgrx, std::ptrdiff_t stride) {
    // A width of 100 with stride 0 gives 400 bytes per row.
    images_[key(area)] = Image{std::move(bgrx), stride != 0 ? stride : std::ptrdiff_t{area.width} * 4};
}

std::unique_ptr<ScreenGrabber> FakeScreen::grabber() {
    return std::make_unique<FakeScreenGrabber>(shared_from_this());
}

}  // namespace quillfen::testing
