/*
 * Covers the whole desktop with a black topmost window bearing two centred labels, and asks
 * Windows to leave that window out of screen captures. The overlay registers the window class and
 * then makes windows of it. A window is created, run and destroyed on one thread, because its
 * messages arrive there; request_close() is the way in from other threads. Escape only calls the
 * owner's callback, which decides what follows.
 */
#include "platform/windows/privacy_overlay_win32.hpp"

#include "platform/capture_fallback_notice.hpp"

#include <atomic>
#include <stdexcept>
#include <string>

namespace quillfen {
namespace {

constexpr wchar_t kWindowClass[] = L"QuillfenPrivacyScreen";
constexpr wchar_t kTitle[] = L"Quillfen Privacy Screen";
constexpr wchar_t kHeadline[] = L"\U0001F512 Remote Support in Progress";
constexpr wchar_t kDetails[] = L"Host screen is blanked for client privacy.\nPress ESC to dismiss privacy mode.";
constexpr COLORREF kHeadlineColour = RGB(0xFF, 0xFF, 0xFF);
constexpr COLORREF kDetailsColour = RGB(0x94, 0xA3, 0xB8);
constexpr int kLabelGap = 10;
// Posted by request_close(): the window's own thread destroys it.
constexpr UINT kCloseRequest = WM_APP + 1;

HFONT segoe_ui(int points, int weight) {
    const HDC screen = GetDC(nullptr);
    // A negative height asks for the character height without internal leading. At 96 dpi, 24
    // points give -32, and 14 points give -19 after MulDiv rounds 18.67.
    const int height = -MulDiv(points, GetDeviceCaps(screen, LOGPIXELSY), 72);
    ReleaseDC(nullptr, screen);
    return CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI");
}

// The object's address is stored in the window, so it cannot be copied and must not go away before
// the window does.
class Win32PrivacyWindow final : public PrivacyOverlayWindow {
public:
    Win32PrivacyWindow(std::function<void()> on_escape, const DisplayAffinitySetter& set_affinity,
                       CaptureFallbackNotice& capture_fallback)
        : on_escape_(std::move(on_escape)) {
        headline_font_ = segoe_ui(24, FW_BOLD);
        details_font_ = segoe_ui(14, FW_NORMAL);
        const int left = GetSystemMetrics(SM_XVIRTUALSCREEN);
        const int top = GetSystemMetrics(SM_YVIRTUALSCREEN);
        const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
        const int height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
        // A tool window: covers everything, and stays out of the taskbar and Alt+Tab.
        window_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kWindowClass, kTitle, WS_POPUP, left, top, width,
                                  height, nullptr, nullptr, GetModuleHandleW(nullptr), this);
        if (!window_) {
            // Read before the fonts are deleted, which may change it. The fonts are released by
            // hand because a throwing constructor never reaches the destructor.
            const DWORD error = GetLastError();
            release_fonts();
            throw std::runtime_error("cannot create the privacy window (error " + std::to_string(error) + ")");
        }
        // The helper keeps seeing the desktop: screen grabs show what lies beneath this window.
        if (!set_affinity(window_, WDA_EXCLUDEFROMCAPTURE)) capture_fallback.log_once();
    }

    ~Win32PrivacyWindow() override {
        // Null when run() has already destroyed the window. The fonts go after the window, since
        // painting uses them.
        if (window_) DestroyWindow(window_);
        release_fonts();
    }

    Win32PrivacyWindow(const Win32PrivacyWindow&) = delete;
    Win32PrivacyWindow& operator=(const Win32PrivacyWindow&) = delete;

    void run() override {
        // A close requested before run() starts means the window is never shown.
        if (close_requested_.load() || !window_) return;
        ShowWindow(window_, SW_SHOW);
        SetForegroundWindow(window_);
        SetFocus(window_);
        MSG message;
        // WM_DESTROY clears window_, and that is what ends this loop.
        while (window_) {
            const BOOL result = GetMessageW(&message, nullptr, 0, 0);
            // GetMessageW returns -1 on an error, which a plain truth test would take for a
            // message.
            if (result == -1) throw std::runtime_error("the privacy window's message loop failed");
            if (result == 0) {
                // WM_QUIT belongs to whoever posted it; hand it back after our window is gone.
                DestroyWindow(window_);
                PostQuitMessage(static_cast<int>(message.wParam));
                break;
            }
            // Handled here and not in window_procedure, so the request takes effect only while
            // this loop is running.
            if (message.message == kCloseRequest && message.hwnd == window_) {
                DestroyWindow(window_);
                continue;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    void request_close() override {
        // Flag first, then message: a run() that has not started sees the flag, and one already
        // past that test finds the message in its queue.
        close_requested_ = true;
        // One read of window_ serves both the test and the post, as the window's thread may clear
        // it in between.
        if (const HWND window = window_) PostMessageW(window, kCloseRequest, 0, 0);
    }

    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            // WM_NCCREATE goes on to DefWindowProcW below, whose result lets creation continue.
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<Win32PrivacyWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        // Messages that come before WM_NCCREATE or after WM_DESTROY find no object and get the
        // default handling.
        if (!self) return DefWindowProcW(window, message, wparam, lparam);
        switch (message) {
            case WM_SETCURSOR:
                SetCursor(nullptr);  // no pointer over the blanked screen
                return TRUE;
            case WM_KEYDOWN:
                if (wparam == VK_ESCAPE && self->on_escape_) self->on_escape_();
                return 0;
            case WM_ERASEBKGND:
                return 1;  // WM_PAINT fills everything
            case WM_PAINT:
                self->paint();
                return 0;
            case WM_DESTROY:
                // Ends run()'s loop and keeps the destructor from destroying the window twice.
                // Clearing the stored pointer keeps later messages away from the object.
                self->window_ = nullptr;
                SetWindowLongPtrW(window, GWLP_USERDATA, 0);
                return 0;
            default:
                return DefWindowProcW(window, message, wparam, lparam);
        }
    }

private:
    void paint() {
        PAINTSTRUCT paint_info;
        const HDC dc = BeginPaint(window_, &paint_info);
        RECT client;
        GetClientRect(window_, &client);
        FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        SetBkMode(dc, TRANSPARENT);

        // Both labels as one block whose centre is the window's centre.
        RECT headline{0, 0, client.right, 0};
        RECT details{0, 0, client.right, 0};
        const HGDIOBJ previous = SelectObject(dc, headline_font_);
        // DT_CALCRECT draws nothing and only sets the rectangle to the text's size, in the font
        // selected at that moment, so each label is measured in its own font.
        DrawTextW(dc, kHeadline, -1, &headline, DT_CALCRECT | DT_CENTER | DT_NOPREFIX);
        SelectObject(dc, details_font_);
        DrawTextW(dc, kDetails, -1, &details, DT_CALCRECT | DT_CENTER | DT_NOPREFIX);
        const int headline_height = headline.bottom - headline.top;
        const int block_height = headline_height + kLabelGap + (details.bottom - details.top);
        // In a window 1080 high with labels of 43 and 50, the block is 43 + 10 + 50 = 103 and top
        // is 488: the headline spans 488-531 and the details 541-591.
        const int top = (client.bottom - block_height) / 2;

        RECT row{0, top, client.right, top + headline_height};
        SelectObject(dc, headline_font_);
        SetTextColor(dc, kHeadlineColour);
        DrawTextW(dc, kHeadline, -1, &row, DT_CENTER | DT_NOPREFIX);
        row = {0, top + headline_height + kLabelGap, client.right, top + block_height};
        SelectObject(dc, details_font_);
        SetTextColor(dc, kDetailsColour);
        DrawTextW(dc, kDetails, -1, &row, DT_CENTER | DT_NOPREFIX);
        // Takes our font out of the context before it is handed back, so release_fonts() can
        // delete it later.
        SelectObject(dc, previous);
        EndPaint(window_, &paint_info);
    }

    void release_fonts() {
        if (headline_font_) DeleteObject(headline_font_);
        if (details_font_) DeleteObject(details_font_);
        // Nulled so that a second call does nothing.
        headline_font_ = details_font_ = nullptr;
    }

    std::function<void()> on_escape_;
    HFONT headline_font_ = nullptr;
    HFONT details_font_ = nullptr;
    // Atomic because request_close() may read it while the window's thread clears it.
    std::atomic<HWND> window_{nullptr};
    std::atomic<bool> close_requested_{false};
};

class Win32PrivacyOverlay final : public PrivacyOverlay {
public:
    // The class must be registered before open_window() can create a window by its name.
    explicit Win32PrivacyOverlay(DisplayAffinitySetter set_affinity) : set_affinity_(std::move(set_affinity)) {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = Win32PrivacyWindow::window_procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        window_class.lpszClassName = kWindowClass;
        RegisterClassW(&window_class);  // a second overlay finds it registered already
    }

    std::unique_ptr<PrivacyOverlayWindow> open_window(std::function<void()> on_escape) override {
        // The window uses both references only in its constructor, so it may outlive this overlay.
        return std::make_unique<Win32PrivacyWindow>(std::move(on_escape), set_affinity_, capture_fallback_);
    }

private:
    DisplayAffinitySetter set_affinity_;
    CaptureFallbackNotice capture_fallback_;
};

}  // namespace

// Taking the setter as a parameter lets a caller replace the system call, for instance to act out
// a refusal.
std::unique_ptr<PrivacyOverlay> open_privacy_overlay_win32(DisplayAffinitySetter set_affinity) {
    return std::make_unique<Win32PrivacyOverlay>(std::move(set_affinity));
}

std::unique_ptr<PrivacyOverlay> make_privacy_overlay() {
    return open_privacy_overlay_win32(
        [](HWND window, DWORD affinity) { return SetWindowDisplayAffinity(window, affinity) != FALSE; });
}

}  // namespace quillfen
