#include "platform/clipboard.hpp"

#include "platform/windows/wide_text.hpp"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

namespace quillfen {
namespace {

// Another program may hold the clipboard open for a moment; a few short tries ride that out.
bool open_clipboard(HWND owner = nullptr) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (OpenClipboard(owner)) return true;
        Sleep(10);
    }
    return false;
}

// Closes the clipboard when the call that opened it returns, whichever way.
struct ClipboardCloser {
    ~ClipboardCloser() { CloseClipboard(); }
};

// The clipboard's CF_UNICODETEXT as UTF-8; "" for none, or when longer than `max_bytes`.
// The clipboard must be open.
std::string read_open_clipboard(std::size_t max_bytes) {
    const HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (!data) return "";
    const std::size_t block_units = GlobalSize(data) / sizeof(wchar_t);
    const auto* text = static_cast<const wchar_t*>(GlobalLock(data));
    if (!text) return "";
    // The text ends at its zero unit, or at the block's end when a program left none. Each
    // UTF-16 unit is at least one byte of UTF-8, so a text is known to be over the limit once
    // one unit past it is seen, and nothing further of the block is read.
    const std::size_t units = wcsnlen(text, std::min(block_units, max_bytes + 1));
    std::string utf8;
    if (units <= max_bytes) {
        try {
            utf8 = narrow(std::wstring_view(text, units));
        } catch (...) {
            utf8.clear();
        }
    }
    GlobalUnlock(data);
    return utf8.size() > max_bytes ? "" : utf8;
}

// Our own set_text adds this private format beside the text, so that a watch can tell our
// change from another program's.
UINT own_text_marker() {
    static const UINT format = RegisterClipboardFormatW(L"Quillfen Own Clipboard Text");
    return format;
}

constexpr UINT kStopWatch = WM_APP + 1;

// A message-only window on a thread of its own that AddClipboardFormatListener wakes.
class Win32ClipboardWatch final : public ClipboardWatch {
public:
    Win32ClipboardWatch(std::size_t max_bytes, Clipboard::TextCallback on_change)
        : max_bytes_(max_bytes), on_change_(std::move(on_change)) {}

    // False when the window could not be made.
    bool start() {
        std::atomic<int> state{0};  // 0 starting, 1 running, -1 failed
        thread_ = std::thread([this, &state] { run(state); });
        while (state.load() == 0) Sleep(1);
        if (state.load() < 0) {
            thread_.join();
            return false;
        }
        return true;
    }

    ~Win32ClipboardWatch() override {
        PostThreadMessageW(thread_id_, kStopWatch, 0, 0);
        if (thread_.joinable()) thread_.join();
    }

private:
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_CLIPBOARDUPDATE) {
            auto* self = reinterpret_cast<Win32ClipboardWatch*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            if (self) self->on_update(window);
            return 0;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    void run(std::atomic<int>& state) {
        thread_id_ = GetCurrentThreadId();
        static const wchar_t kClass[] = L"QuillfenClipboardWatch";
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = window_procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = kClass;
        RegisterClassW(&window_class);  // fails harmlessly when a previous watch registered it
        const HWND window =
            CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, window_class.hInstance, nullptr);
        if (!window || !AddClipboardFormatListener(window)) {
            if (window) DestroyWindow(window);
            state = -1;
            return;
        }
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        // The thread's message queue exists now, so the stop request cannot be lost.
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
        state = 1;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            if (message.message == kStopWatch) break;
            DispatchMessageW(&message);
        }
        RemoveClipboardFormatListener(window);
        DestroyWindow(window);
    }

    void on_update(HWND window) {
        // One change may be announced more than once; each is reported at most once.
        const DWORD sequence = GetClipboardSequenceNumber();
        if (sequence == last_sequence_) return;
        last_sequence_ = sequence;
        // Opened by the watch's own window, so that no other thread of ours shares the open.
        if (!open_clipboard(window)) return;
        std::string text;
        {
            const ClipboardCloser closer;
            if (own_text_marker() != 0 && IsClipboardFormatAvailable(own_text_marker())) return;
            text = read_open_clipboard(max_bytes_);
        }
        if (!text.empty()) on_change_(std::move(text));
    }

    std::size_t max_bytes_;
    Clipboard::TextCallback on_change_;
    std::thread thread_;
    std::atomic<DWORD> thread_id_{0};
    DWORD last_sequence_ = 0;  // the watch thread's alone
};

class Win32Clipboard final : public Clipboard {
public:
    std::string get_text() override {
        if (!open_clipboard()) return "";
        const ClipboardCloser closer;
        return read_open_clipboard(kMaxClipboardTextBytes);
    }

    bool set_text(std::string_view text) override {
        if (text.size() > kMaxClipboardTextBytes) return false;
        std::wstring wide;
        try {
            wide = widen(text);
        } catch (...) {
            return false;
        }
        if (!open_clipboard()) return false;
        const ClipboardCloser closer;
        if (!EmptyClipboard()) return false;
        const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);  // with the zero unit
        const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
        if (!block) return false;
        void* target = GlobalLock(block);
        if (!target) {
            GlobalFree(block);
            return false;
        }
        std::memcpy(target, wide.c_str(), bytes);
        GlobalUnlock(block);
        if (!SetClipboardData(CF_UNICODETEXT, block)) {
            GlobalFree(block);
            return false;
        }
        // The system owns the block from here on. The marker is a hint for our watch only, so
        // its failure does not fail the text.
        if (const UINT marker = own_text_marker()) {
            if (const HGLOBAL tag = GlobalAlloc(GMEM_MOVEABLE, 1)) {
                if (!SetClipboardData(marker, tag)) GlobalFree(tag);
            }
        }
        return true;
    }

    std::unique_ptr<ClipboardWatch> watch(std::size_t max_bytes, TextCallback on_change) override {
        auto watch = std::make_unique<Win32ClipboardWatch>(max_bytes, std::move(on_change));
        if (!watch->start()) return nullptr;
        return watch;
    }
};

}  // namespace

std::unique_ptr<Clipboard> make_clipboard() { return std::make_unique<Win32Clipboard>(); }

}  // namespace quillfen
