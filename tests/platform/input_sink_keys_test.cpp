// The X input sink's key tables, its session lock and its stand-in without a display.
#include "platform/input_sink.hpp"
#include "platform/linux/vk_keysyms.hpp"
#include "platform/virtual_keys.hpp"

#include "core/input_handler/js_keys.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace quillfen {
namespace {

using testing::eventually;

// The browser's key codes for every key of a full keyboard, which the viewer passes on as
// virtual keys.
std::vector<std::uint16_t> browser_key_codes() {
    std::vector<std::uint16_t> codes = {8, 9, 12, 13, 16, 17, 18, 19, 20, 27, 32, 33, 34, 35, 36, 37, 38, 39, 40,
                                        44, 45, 46, 91, 92, 93, 144, 145, 173, 174, 175, 176, 177, 178, 179,
                                        186, 187, 188, 189, 190, 191, 192, 219, 220, 221, 222, 226};
    // The loops rely on each range of codes being contiguous. Codes that also come from
    // JS_KEY_TO_VK are merely checked twice.
    for (std::uint16_t vk = '0'; vk <= '9'; ++vk) codes.push_back(vk);
    for (std::uint16_t vk = 'A'; vk <= 'Z'; ++vk) codes.push_back(vk);
    for (std::uint16_t vk = VK_NUMPAD0; vk <= VK_DIVIDE; ++vk) codes.push_back(vk);
    for (std::uint16_t vk = VK_F1; vk <= VK_F24; ++vk) codes.push_back(vk);
    for (const auto& [name, vk] : JS_KEY_TO_VK) codes.push_back(vk);
    return codes;
}

TEST(InputSinkKeys, EveryKeyTheViewerCanSendHasAKeysym) {
    for (std::uint16_t vk : browser_key_codes()) EXPECT_NE(keysym_for_virtual_key(vk), 0u) << "vk " << vk;
    EXPECT_EQ(keysym_for_virtual_key(0), 0u);
    EXPECT_EQ(keysym_for_virtual_key(0xFF), 0u);
    // 300 does not fit in a byte. Cut down to one it would be 300 - 256 = 44, a code from the list
    // above that does have a keysym.
    EXPECT_EQ(keysym_for_virtual_key(300), 0u);
}

TEST(InputSinkKeys, CharactersHaveLatin1OrUnicodeKeysyms) {
    // Printable Latin-1 characters are their own keysyms; beyond them the keysym is 0x1000000 plus
    // the code point, so U+1F600 gives 0x101F600. Control characters count only where a key exists
    // for them. A surrogate (0xD800) and a value past 0x10FFFF give 0.
    const std::pair<char32_t, std::uint32_t> cases[] = {
        {U'a', 0x61},          {U'~', 0x7E},           {U'\u00E9', 0xE9},         {U'\u00FF', 0xFF},
        {U'\u0100', 0x1000100}, {U'\U0001F600', 0x101F600}, {U'\n', XK_Return},    {U'\r', XK_Return},
        {U'\t', XK_Tab},        {U'\b', XK_BackSpace},   {U'\x1B', XK_Escape},     {U'\x01', 0},
        {U'\u0085', 0},         {0xD800, 0},            {0x110000, 0},
    };
    for (const auto& [c, keysym] : cases) EXPECT_EQ(keysym_for_character(c), keysym) << "U+" << std::hex << int(c);
}

// Puts `directory` alone on PATH for as long as it lives.
class PathOf {
public:
    explicit PathOf(const std::filesystem::path& directory) {
        // Copied before setenv, which may invalidate the pointer from getenv.
        if (const char* old = std::getenv("PATH")) old_ = old;
        setenv("PATH", directory.c_str(), 1);
    }
    ~PathOf() {
        if (old_) setenv("PATH", old_->c_str(), 1);
    }

private:
    std::optional<std::string> old_;
};

class WithoutDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* display = std::getenv("DISPLAY")) display_ = display;
        // Without DISPLAY the sink cannot play test input into a real desktop.
        unsetenv("DISPLAY");
    }
    void TearDown() override {
        if (display_) setenv("DISPLAY", display_->c_str(), 1);
    }

    // As a member it is already capturing when a test makes its sink, so the warning given at that
    // moment is caught.
    testing::LogCapture captured;
    testing::TempDir bin;

private:
    std::optional<std::string> display_;
};

TEST_F(WithoutDisplay, TheSinkTakesInputWithoutFailingAndSaysItIsIgnored) {
    const auto sink = make_input_sink();
    ASSERT_NE(sink, nullptr);
    EXPECT_TRUE(captured.mentions("[WARNING] No X display with the XTEST extension"));
    sink->move_pointer(10, 10);
    sink->press_button(MouseButton::left, true);
    sink->turn_wheel(WheelAxis::vertical, 1);
    sink->press_key('A', true);
    sink->type_character(U'\u00E9', true);
    EXPECT_EQ(captured.lines().size(), 1u) << "the warning is given once, not per event";
}

TEST_F(WithoutDisplay, LockRunsLoginctlLockSessionAndLogsWhenItFails) {
    const auto args = bin.path() / "args";
    testing::write_file(bin.path() / "loginctl", "#!/bin/sh\necho \"$@\" > '" + args.string() + "'\nexit 3\n");
    std::filesystem::permissions(bin.path() / "loginctl", std::filesystem::perms::owner_all);
    const PathOf path(bin.path());

    // True says only that loginctl was started. Its status comes later, after this temporary sink
    // is gone, hence the wait for the log line.
    EXPECT_TRUE(make_input_sink()->lock_session());
    EXPECT_TRUE(eventually([&] { return captured.has("[WARNING] loginctl lock-session failed (exit status 3)"); }));
    // The script writes this file before it exits, so it is complete once the failure has been
    // logged.
    EXPECT_EQ(testing::read_file(args), "lock-session\n");
}

TEST_F(WithoutDisplay, LockWithoutLoginctlIsRefusedAndLogged) {
    const PathOf path(bin.path());
    // The directory on PATH is empty, so the start itself fails and the refusal and its log line
    // are there without waiting.
    EXPECT_FALSE(make_input_sink()->lock_session());
    EXPECT_TRUE(captured.has("[WARNING] Could not start loginctl: No such file or directory"));
}

}  // namespace
}  // namespace quillfen
