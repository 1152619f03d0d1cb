/*
 * Lists the monitors and copies a rectangle of the desktop into memory with GDI. The factory
 * obtains a screen and a memory context and hands both to the grabber, which releases them. Each
 * grab makes sure that a bitmap of the wanted size is selected into the memory context, blits into
 * it and hands out its pixel pointer. That memory belongs to the grabber: the next grab overwrites
 * it, or frees it when the size changes.
 */
#include "platform/screen_grabber.hpp"

#include <windows.h>

namespace quillfen {
namespace {

// `list` carries a pointer to the caller's vector. A monitor spanning -1920 to 0 gives left -1920
// and width 1920; returning TRUE keeps the enumeration going.
BOOL CALLBACK add_monitor(HMONITOR, HDC, LPRECT rect, LPARAM list) {
    reinterpret_cast<std::vector<MonitorRect>*>(list)->push_back(
        {rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top});
    return TRUE;
}

// Copies the screen with BitBlt into a 32-bit top-down DIB section that is kept while the
// grabbed size stays the same.
class GdiScreenGrabber final : public ScreenGrabber {
public:
    GdiScreenGrabber(HDC screen, HDC memory) : screen_(screen), memory_(memory) {}

    // The bitmap goes first, because releasing it still needs the memory context to deselect it.
    ~GdiScreenGrabber() override {
        release_bitmap();
        DeleteDC(memory_);
        ReleaseDC(nullptr, screen_);
    }

    GdiScreenGrabber(const GdiScreenGrabber&) = delete;
    GdiScreenGrabber& operator=(const GdiScreenGrabber&) = delete;

    std::vector<MonitorRect> monitors() const override {
        // Entry 0 is the whole virtual desktop and the single monitors follow, so one screen gives
        // two entries. The left and top may be negative.
        std::vector<MonitorRect> list{{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                                       GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)}};
        EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&list));
        return list;
    }

    // The primary monitor's top-left corner is the desktop's origin.
    MonitorRect primary_monitor() const override {
        return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }

    std::optional<ScreenImage> grab(const MonitorRect& area) override {
        if (area.width <= 0 || area.height <= 0) return std::nullopt;
        if (!ensure_bitmap(area.width, area.height)) return std::nullopt;
        // CAPTUREBLT brings layered windows into the copy as well.
        if (!BitBlt(memory_, 0, 0, area.width, area.height, screen_, area.left, area.top, SRCCOPY | CAPTUREBLT)) {
            return std::nullopt;
        }
        // GDI may batch its calls, so the blit has to be finished before the pixels are read
        // directly.
        GdiFlush();
        // Rows of 32-bit pixels need no padding: a width of 1366 gives a stride of 5464 bytes.
        return ScreenImage{bits_, width_, height_, static_cast<std::ptrdiff_t>(width_) * 4};
    }

private:
    bool ensure_bitmap(int width, int height) {
        if (bitmap_ && width == width_ && height == height_) return true;
        release_bitmap();
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;  // rows top to bottom
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        bitmap_ = CreateDIBSection(memory_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!bitmap_ || !bits) {
            release_bitmap();
            return false;
        }
        // The former object is kept, as a bitmap cannot be deleted properly while it is still
        // selected.
        previous_ = SelectObject(memory_, bitmap_);
        bits_ = static_cast<const std::uint8_t*>(bits);
        width_ = width;
        height_ = height;
        return true;
    }

    // The width and height keep their old values; a null bitmap_ alone makes ensure_bitmap build a
    // new one.
    void release_bitmap() {
        if (!bitmap_) return;
        SelectObject(memory_, previous_);
        DeleteObject(bitmap_);
        bitmap_ = nullptr;
        bits_ = nullptr;
    }

    HDC screen_;
    HDC memory_;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    const std::uint8_t* bits_ = nullptr;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace

std::unique_ptr<ScreenGrabber> make_screen_grabber() {
    const HDC screen = GetDC(nullptr);
    if (!screen) return nullptr;
    const HDC memory = CreateCompatibleDC(screen);
    if (!memory) {
        ReleaseDC(nullptr, screen);
        return nullptr;
    }
    return std::make_unique<GdiScreenGrabber>(screen, memory);
}

}  // namespace quillfen
