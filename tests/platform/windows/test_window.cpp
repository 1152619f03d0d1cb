/*
 * Provides a topmost window of one plain colour that records the keys and characters it receives,
 * and a message loop for tests that wait on a condition. The constructor hands the object to the
 * window, and the window procedure uses that link to store input and paint. Messages arrive only
 * while the creating thread pumps them, so recorded input appears during pump_until.
 */
#include "platform/windows/test_window.hpp"

#include <stdexcept>
#include <thread>

namespace quillfen::testing {

// The brush is made before the window because erase messages may come as soon as the window is
// shown.
TestWindow::TestWindow(RECT area, COLORREF colour) : brush_(CreateSolidBrush(colour)) {
    static const wchar_t kClass[] = L"QuillfenTestWindow";
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kClass;
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // The result is ignored: for a second window the class already exists, registration fails, and
    // the existing class serves.
    RegisterClassW(&window_class);
    // The last argument, this, reaches procedure in WM_NCCREATE. Width and height are differences,
    // as RECT holds edges: 200 to 400 is 200 wide.
    window_ = CreateWindowExW(WS_EX_TOPMOST, kClass, L"Quillfen test window", WS_POPUP | WS_VISIBLE, area.left,
                              area.top, area.right - area.left, area.bottom - area.top, nullptr, nullptr,
                              window_class.hInstance, this);
    if (!window_) throw std::runtime_error("cannot create the test window");
    SetForegroundWindow(window_);
    SetFocus(window_);
    UpdateWindow(window_);
}

TestWindow::~TestWindow() {
    // The window goes first, so no erase message can use a deleted brush.
    DestroyWindow(window_);
    DeleteObject(brush_);
}

bool TestWindow::pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // limit of zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        MSG message;
        // Empties the queue of this thread before testing again. TranslateMessage turns key-downs
        // into the WM_CHAR messages that fill characters_.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

LRESULT CALLBACK TestWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
    }
    // Null for messages sent before WM_NCCREATE, which therefore go straight to the default
    // handling.
    auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self) {
        switch (message) {
            case WM_KEYDOWN:
                self->key_downs_.push_back(wparam);
                // Key-downs are recorded and still passed on to DefWindowProcW, whereas characters
                // end here.
                break;
            case WM_CHAR:
                self->characters_.push_back(static_cast<wchar_t>(wparam));
                return 0;
            case WM_ERASEBKGND: {
                RECT client;
                GetClientRect(window, &client);
                FillRect(reinterpret_cast<HDC>(wparam), &client, self->brush_);
                // A nonzero result tells Windows that the background is already erased.
                return 1;
            }
            default:
                break;
        }
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

bool running_under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and the one in Windows does not, so finding its address
    // is enough; it is not called.
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace quillfen::testing
