/*
 * Checks the clipboard object from make_clipboard against the real Windows clipboard, from our
 * side and from another program's. Foreign text is placed through a raw Win32 helper, so reading
 * and watching are tested apart from our own writing. The clipboard is one resource shared by the
 * whole desktop, so the tests set their own starting text and poll with pump_until where another
 * reader may hold it. The texts cover UTF-8 to UTF-16 conversion, the size limit, a clipboard held
 * by another thread, and the life of a watch.
 */
#include "platform/clipboard.hpp"

#include "platform/windows/test_window.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace quillfen {
namespace {

// Puts `text` on the clipboard the way any other program would, bypassing our backend.
void set_clipboard_as_another_program(const std::wstring& text) {
    // EmptyClipboard gives ownership to the window that opened the clipboard. Opened with a null
    // window, it would have no owner and SetClipboardData would fail, so a message-only window
    // stands in for the other program.
    const HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    // The watch may be reading the previous change just now.
    ASSERT_TRUE(testing::TestWindow::pump_until([&] { return OpenClipboard(window) != FALSE; }));
    EmptyClipboard();
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    // SetClipboardData needs movable memory. Once it succeeds the system owns the block, so it is
    // not freed here.
    const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
    std::memcpy(GlobalLock(block), text.c_str(), bytes);
    GlobalUnlock(block);
    EXPECT_TRUE(SetClipboardData(CF_UNICODETEXT, block));
    CloseClipboard();
    DestroyWindow(window);
}

TEST(Win32Clipboard, TextRoundTripsThroughUnicodeText) {
    const auto clipboard = make_clipboard();
    // The literal is split after \x9F because the following e is a hex digit and would be read as
    // part of the escape.
    for (const std::string text : {"Gr\xC3\xBC\xC3\x9F" "e, caf\xC3\xA9 \xE2\x82\xAC", "line one\r\nline two", ""}) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(clipboard->set_text(text));
        EXPECT_EQ(clipboard->get_text(), text);
    }
    // What another program reads is UTF-16 ending in one zero unit.
    ASSERT_TRUE(clipboard->set_text("\xC3\xA9t\xC3\xA9"));
    // GetClipboardData works only while this thread has the clipboard open. The handle stays the
    // clipboard's property, so it is unlocked afterwards but not freed.
    ASSERT_TRUE(OpenClipboard(nullptr));
    const auto* units = static_cast<const wchar_t*>(GlobalLock(GetClipboardData(CF_UNICODETEXT)));
    ASSERT_NE(units, nullptr);
    EXPECT_EQ(std::wstring(units), L"\u00E9t\u00E9");
    GlobalUnlock(GetClipboardData(CF_UNICODETEXT));
    CloseClipboard();
}

TEST(Win32Clipboard, TextsOverTheLimitAreRefusedBothWays) {
    const auto clipboard = make_clipboard();
    ASSERT_TRUE(clipboard->set_text("kept"));
    EXPECT_FALSE(clipboard->set_text(std::string(kMaxClipboardTextBytes + 1, 'z')));
    EXPECT_EQ(clipboard->get_text(), "kept") << "a refused text must leave the clipboard as it was";

    // Another program's text: one unit over the limit is refused, the limit itself comes through.
    set_clipboard_as_another_program(std::wstring(kMaxClipboardTextBytes + 1, L'o'));
    EXPECT_EQ(clipboard->get_text(), "");
    // A plain letter is one UTF-16 unit and one UTF-8 byte, so the same count sits exactly on the
    // limit in both forms.
    set_clipboard_as_another_program(std::wstring(kMaxClipboardTextBytes, L'k'));
    EXPECT_EQ(clipboard->get_text(), std::string(kMaxClipboardTextBytes, 'k'));
}

TEST(Win32Clipboard, WhileAnotherThreadHoldsItOpenSetFailsAndGetIsEmpty) {
    const auto clipboard = make_clipboard();
    ASSERT_TRUE(clipboard->set_text("before"));
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, release = false;
    std::thread holder([&] {
        // Held by a window of another thread, as another program would hold it.
        const HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        const BOOL opened = OpenClipboard(window);
        {
            std::lock_guard lock(mutex);
            // Written under the mutex, so the main thread cannot miss the change between testing
            // held and starting to wait.
            held = opened != FALSE;
        }
        changed.notify_all();
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return release; });
        if (opened) CloseClipboard();
        DestroyWindow(window);
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return held; });
    }
    EXPECT_FALSE(clipboard->set_text("during"));
    EXPECT_EQ(clipboard->get_text(), "");
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    // The join ensures that CloseClipboard has run, so the next read does not meet a clipboard
    // that is still held.
    holder.join();
    EXPECT_EQ(clipboard->get_text(), "before") << "a refused set must leave the old text";
}

TEST(Win32Clipboard, AWatchReportsOtherProgramsTextButNotOurOwn) {
    const auto clipboard = make_clipboard();
    std::mutex mutex;
    std::vector<std::string> seen;
    // The mutex guards seen, which the callback fills while the test body polls copies of it
    // through seen_now.
    auto watch = clipboard->watch(64, [&](std::string text) {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(text));
    });
    ASSERT_NE(watch, nullptr);
    const auto seen_now = [&] {
        std::lock_guard lock(mutex);
        return seen;
    };

    ASSERT_TRUE(clipboard->set_text("ours"));
    // 100 letters against a limit of 64. This text and "ours" come before the one expected, so a
    // wrong report of either would show up as an extra entry in the exact comparison below.
    set_clipboard_as_another_program(std::wstring(100, L'x'));  // over the watch's limit
    set_clipboard_as_another_program(L"theirs \u00E9");
    EXPECT_TRUE(testing::TestWindow::pump_until([&] { return !seen_now().empty(); }));
    EXPECT_EQ(seen_now(), std::vector<std::string>{"theirs \xC3\xA9"});

    watch.reset();
    set_clipboard_as_another_program(L"after the watch");
    // A report that must not come cannot be polled for, so the test gives it a fixed time to turn
    // up.
    Sleep(200);
    EXPECT_EQ(seen_now(), std::vector<std::string>{"theirs \xC3\xA9"}) << "a stopped watch reports nothing";
}

}  // namespace
}  // namespace quillfen
