// The X11 clipboard on a private Xvfb, against another program that copies and pastes (xclip).
#include "platform/linux/clipboard_x11.hpp"
#include "platform/linux/x11_connection.hpp"

#include "core/clipboard/clipboard_manager.hpp"

#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb_display.hpp"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <string>
#include <thread>
#include <vector>

namespace quillfen {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::XvfbDisplay;

constexpr std::size_t kMiB = 1024 * 1024;

// What a watch reported, with a bounded wait for more.
class Reports {
public:
    // The callback keeps a pointer to this object, so a Reports must outlive the watch it is given
    // to. The tests declare it before the watch, which is then destroyed first.
    Clipboard::TextCallback callback() {
        return [this](std::string text) {
            std::lock_guard lock(mutex_);
            texts_.push_back(std::move(text));
            changed_.notify_all();
        };
    }
    // `count` is the total since the start, not the number of new reports: after one report,
    // wait_for(2) waits for one more. False means the time ran out.
    bool wait_for(std::size_t count, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return texts_.size() >= count; });
    }
    std::vector<std::string> texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> texts_;
};

class ClipboardX11Test : public ::testing::Test {
protected:
    // xclip holding `text` on the clipboard until another program takes it (it then exits).
    std::unique_ptr<ChildProcess> copy_with_xclip(const std::string& text) {
        // A fresh number for each copy keeps a new text out of a file that an earlier xclip was
        // given.
        const auto file = files_.path() / ("copy" + std::to_string(++copies_));
        testing::write_file(file, text);
        // With -quiet xclip stays in the foreground, so this child is itself the owner of the
        // clipboard and its exit shows that it lost it.
        return std::make_unique<ChildProcess>(
            "xclip", std::vector<std::string>{"-quiet", "-selection", "clipboard", "-i", file.string()}, x_environment());
    }

    // What xclip pastes for `target`; nullopt when it failed or hung.
    std::optional<std::string> paste_with_xclip(const std::string& target = "UTF8_STRING") {
        const auto out = files_.path() / ("paste" + std::to_string(++pastes_));
        // The shell is there for the redirection. Through exec it becomes xclip, so the status
        // waited for below is xclip's own.
        ChildProcess paste("sh", {"-c", "exec xclip -o -selection clipboard -t " + target + " > " + out.string()},
                           x_environment());
        const std::optional<int> status = paste.wait(5s);
        if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
        return testing::read_file(out);
    }

    // Waits until the clipboard reads `text` (another program's copy takes a moment).
    bool clipboard_reads(const std::string& text) {
        // A hundred tries 50 ms apart give about 5 s, plus the time the reads themselves take.
        for (int i = 0; i < 100; ++i) {
            if (manager_.get_text() == text) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    ChildProcess::Options x_environment() const {
        ChildProcess::Options options;
        options.environment = {"DISPLAY=" + display_.name()};
        return options;
    }

    // The order of these members matters: manager_ opens the display by its name, so display_ has
    // to be running first, and it is destroyed only after manager_ has gone.
    XvfbDisplay display_;
    testing::TempDir files_;
    ClipboardManager manager_{open_clipboard_x11(display_.name().c_str())};
    int copies_ = 0;
    int pastes_ = 0;
};

TEST_F(ClipboardX11Test, TextRoundTripsThroughTheClipboard) {
    for (const std::string text : {"plain words", "Grüße aus Köln, déjà vu, ½ Ñ", "emoji 😀🎉 and 中文 mixed",
                                   "two\nlines\twith a tab", "x"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(manager_.set_text(text));
        EXPECT_EQ(manager_.get_text(), text);
    }
}

TEST_F(ClipboardX11Test, AnotherProgramPastesWhatSetTextPutInEveryFormat) {
    // Pasted as STRING, ü and ß become the single bytes FC and DF. The emoji, four bytes in UTF-8,
    // becomes one '?', since the replacement goes by character and not by byte.
    const std::string text = "Grüße 😀";
    ASSERT_TRUE(manager_.set_text(text));
    EXPECT_EQ(paste_with_xclip(), text);
    EXPECT_EQ(paste_with_xclip("TEXT"), text);
    // Latin-1 for old programs: what it cannot hold becomes '?'.
    EXPECT_EQ(paste_with_xclip("STRING"), "Gr\xFC\xDF" "e ?");
    const std::optional<std::string> targets = paste_with_xclip("TARGETS");
    ASSERT_TRUE(targets);
    for (const char* name : {"TARGETS\n", "UTF8_STRING\n", "STRING\n", "TEXT\n", "TIMESTAMP\n"}) {
        EXPECT_NE(targets->find(name), std::string::npos) << name << " missing from " << *targets;
    }
    // A format nobody offers is refused, and xclip says so.
    EXPECT_EQ(paste_with_xclip("image/png"), std::nullopt);
}

TEST_F(ClipboardX11Test, GetTextReadsAnotherProgramsCopyUntilSetTextTakesTheClipboard) {
    const std::string theirs = "señor 🎈 from xclip";
    const auto xclip = copy_with_xclip(theirs);
    // Without this wait xclip might take the clipboard only after set_text below, and the test
    // would then see the wrong owner.
    ASSERT_TRUE(clipboard_reads(theirs));

    ASSERT_TRUE(manager_.set_text("ours now"));
    EXPECT_TRUE(xclip->wait(5s)) << "xclip was not told that it lost the clipboard";
    EXPECT_EQ(manager_.get_text(), "ours now");
    // And the other way: once another program copies, ours is no longer what is pasted.
    const auto again = copy_with_xclip("theirs again");
    EXPECT_TRUE(clipboard_reads("theirs again"));
    EXPECT_EQ(paste_with_xclip(), "theirs again");
}

TEST_F(ClipboardX11Test, LargeTextsTravelBothWaysAndOversizedOnesAreRefused) {
    // xclip hands out more than a mebibyte piece by piece (INCR).
    std::string large(3 * kMiB, 'a');
    // Puts a letter from 'b' to 'u' at every 4099th byte: 'b' at 0, 'u' at 4099 (4099 % 20 is 19),
    // 't' at 8198. In a text of nothing but 'a', pieces that were swapped would go unnoticed.
    for (std::size_t i = 0; i < large.size(); i += 4099) large[i] = static_cast<char>('b' + i % 20);
    const auto xclip = copy_with_xclip(large);
    ASSERT_TRUE(clipboard_reads(large));

    // One changed byte sets this text apart from xclip's, so a paste of the earlier copy cannot
    // pass for ours.
    large[7] = '#';
    ASSERT_TRUE(manager_.set_text(large));
    EXPECT_EQ(paste_with_xclip(), large);

    // One byte over the limit is enough to be refused.
    EXPECT_FALSE(manager_.set_text(std::string(kMaxClipboardTextBytes + 1, 'z')));
    EXPECT_EQ(manager_.get_text(), large) << "a refused text must leave the clipboard as it was";
}

TEST_F(ClipboardX11Test, WatchReportsEachForeignCopyOnceButNeitherItsOwnNorOversizedOnes) {
    Reports reports;
    auto watch = manager_.watch(kMiB, reports.callback());
    ASSERT_TRUE(watch);

    auto xclip = copy_with_xclip("copied on the host");
    ASSERT_TRUE(reports.wait_for(1));
    // Leaves time for a second report of the same copy, which the comparison with a one-element
    // list would reveal.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(reports.texts(), std::vector<std::string>{"copied on the host"});

    // Text this process put there is not reported back.
    ASSERT_TRUE(manager_.set_text("sent by the viewer"));
    // Expected to time out, so this line takes the full 500 ms when all is well.
    EXPECT_FALSE(reports.wait_for(2, 500ms)) << reports.texts().back();

    // The bound is exact: one byte over is skipped, the bound itself comes through.
    xclip = copy_with_xclip(std::string(kMiB + 1, 'o'));
    // The oversized text must really have been on the clipboard before the next copy replaces it;
    // otherwise its missing report would prove nothing.
    ASSERT_TRUE(clipboard_reads(std::string(kMiB + 1, 'o')));
    xclip = copy_with_xclip(std::string(kMiB, 'k'));
    ASSERT_TRUE(reports.wait_for(2));
    EXPECT_EQ(reports.texts().back(), std::string(kMiB, 'k'));

    // Nothing after the watch ends.
    watch.reset();
    xclip = copy_with_xclip("after the watch");
    ASSERT_TRUE(clipboard_reads("after the watch"));
    // The copy is known to have arrived; the pause gives a late report its chance before the count
    // is checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(reports.texts().size(), 2u);
}

// A program that takes the clipboard and then never answers a request.
class SilentOwner {
public:
    // Takes the clipboard with a tiny window that is never mapped, as a selection needs a window
    // for its owner. Events are never read here, so requests for the text stay unanswered for as
    // long as the object lives.
    explicit SilentOwner(const std::string& display)
        : connection_(connect_xcb(display.c_str(), nullptr)), c_(connection_.get()) {
        if (xcb_connection_has_error(c_)) throw std::runtime_error("cannot connect to " + display);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        const xcb_window_t window = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        auto* atom = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, 9, "CLIPBOARD"), nullptr);
        xcb_set_selection_owner(c_, window, atom->atom, XCB_CURRENT_TIME);
        std::free(atom);
        // Requests are buffered and the server handles one client's in order, so a reply to this
        // later one shows that the change of owner has been carried out.
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // the server has it now
    }

private:
    // Declared before c_, which is initialised from it.
    XcbConnection connection_;
    xcb_connection_t* c_;
};

TEST_F(ClipboardX11Test, AnOwnerThatNeverAnswersCostsASecondAndDoesNotHoldUpTheWatch) {
    const SilentOwner silent(display_.name());
    const auto asked = std::chrono::steady_clock::now();
    // Giving up on the owner looks to the caller like an empty clipboard, not like an error.
    EXPECT_EQ(manager_.get_text(), "");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);

    Reports reports;
    auto watch = manager_.watch(kMiB, reports.callback());
    ASSERT_TRUE(watch);
    const SilentOwner another(display_.name());  // the watch now waits for its answer
    // Time for the watch to notice the new owner and ask it for its text, so that the reset below
    // meets a request still pending.
    std::this_thread::sleep_for(100ms);
    const auto stopping = std::chrono::steady_clock::now();
    watch.reset();
    // The limit is below the second that a read may spend on a silent owner, so waiting it out
    // would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 500ms) << "ending the watch waited for the owner";
    EXPECT_TRUE(reports.texts().empty());
}

TEST(ClipboardWithoutDisplayTest, AnswersFalseAndEmpty) {
    EXPECT_EQ(open_clipboard_x11("127.0.0.1:4999"), nullptr);

    testing::LogCapture logs;
    const char* saved = std::getenv("DISPLAY");
    // Copied, because the pointer from getenv need not stay valid once the environment is changed.
    const std::optional<std::string> display = saved ? std::optional<std::string>(saved) : std::nullopt;
    unsetenv("DISPLAY");
    ClipboardManager without(make_clipboard());
    // DISPLAY has to be missing only while make_clipboard() runs. Restoring it before the checks
    // keeps later tests unaffected by the outcome of this one.
    if (display) setenv("DISPLAY", display->c_str(), 1);

    EXPECT_FALSE(without.set_text("anything"));
    EXPECT_EQ(without.get_text(), "");
    EXPECT_EQ(without.watch(kMiB, [](std::string) {}), nullptr);
    EXPECT_TRUE(logs.has("[WARNING] No X display: clipboard text will be ignored"));

    // A manager without any clipboard has to give the same answers as one whose display is
    // missing.
    ClipboardManager none(nullptr);
    EXPECT_FALSE(none.set_text("anything"));
    EXPECT_EQ(none.get_text(), "");
    EXPECT_EQ(none.watch(kMiB, [](std::string) {}), nullptr);
}

// A platform clipboard that fails by throwing: the manager still answers.
class ThrowingClipboard final : public Clipboard {
public:
    // The three methods throw different types that share only std::exception: a handler for
    // std::runtime_error alone would let the bad_alloc of set_text through.
    std::string get_text() override { throw std::runtime_error("clipboard gone"); }
    bool set_text(std::string_view) override { throw std::bad_alloc(); }
    std::unique_ptr<ClipboardWatch> watch(std::size_t, TextCallback) override { throw std::system_error(EAGAIN, std::generic_category()); }
};

TEST(ClipboardManagerTest, NeverRaises) {
    ClipboardManager manager(std::make_unique<ThrowingClipboard>());
    EXPECT_EQ(manager.get_text(), "");
    EXPECT_FALSE(manager.set_text("text"));
    EXPECT_EQ(manager.watch(kMiB, [](std::string) {}), nullptr);
}

}  // namespace
}  // namespace quillfen
