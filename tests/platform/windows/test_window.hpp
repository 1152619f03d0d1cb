#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <vector>

namespace quillfen::testing {

// A plain top-level window of one colour on Wine's desktop, which records the keys it is sent.
// It belongs to the creating thread, which must pump() for it to see anything.
class TestWindow {
public:
    TestWindow(RECT area, COLORREF colour);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    HWND handle() const { return window_; }
    const std::vector<WPARAM>& key_downs() const { return key_downs_; }
    const std::vector<wchar_t>& characters() const { return characters_; }

    // Dispatches this thread's messages until `done()` holds or `limit` has passed; answers done().
    static bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5));

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    HWND window_ = nullptr;
    HBRUSH brush_ = nullptr;
    std::vector<WPARAM> key_downs_;
    std::vector<wchar_t> characters_;
};

// True when the program runs under Wine rather than on Windows itself.
bool running_under_wine();

}  // namespace quillfen::testing
