/*
 * Drives the audit log through the settings store that owns it: messages go in by log_audit(), and
 * come back by get_audit_logs() or straight from the file. Together the tests fix the line format,
 * the file mode, the bound on a message, the on/off setting, the choice of last lines, and what
 * happens when the file cannot be used.
 */
#include "app/config_store.hpp"
#include "core/config/app_config.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <sstream>

namespace quillfen {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using testing::TempDir;
using testing::mode_of;
using testing::read_file;
using testing::write_file;

std::string local_time_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    // strftime returns the number of characters written, here 19, which becomes the length of the
    // string.
    return {text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local)};
}

class AuditLogTest : public ::testing::Test {
protected:
    std::string log_text() const { return read_file(config.AUDIT_LOG_PATH); }

    // Declared before the store, so the directory is destroyed after it.
    TempDir dir;
    AppConfig config = make_config_store(dir.path() / ".quillfen");
};

TEST_F(AuditLogTest, AppendsOneLocalTimeLinePerMessageToAPrivateFile) {
    // Times taken on both sides of the calls bracket the stamps, so the test holds even if the
    // second changes in between.
    const std::string before = local_time_now();
    config.log_audit("Session started with viewer 10.0.0.7");
    config.log_audit("File download: C:\\report.pdf");
    const std::string after = local_time_now();

    const std::string text = log_text();
    ASSERT_EQ(text.back(), '\n');
    std::vector<std::string> messages;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        ASSERT_THAT(line, MatchesRegex(R"(\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\] .*)"));
        // Skips the '[' and takes the 19 characters of "YYYY-MM-DD HH:MM:SS"; the message starts
        // at 22, after "] ".
        const std::string stamp = line.substr(1, 19);
        EXPECT_GE(stamp, before);  // fixed-width fields: text order is time order
        EXPECT_LE(stamp, after);
        messages.push_back(line.substr(22));
    }
    EXPECT_THAT(messages, ElementsAre("Session started with viewer 10.0.0.7", "File download: C:\\report.pdf"));
    EXPECT_EQ(mode_of(config.AUDIT_LOG_PATH), 0600u);
    const auto logs = config.get_audit_logs();
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0] + "\n" + logs[1] + "\n", text);
}

TEST_F(AuditLogTest, AMessageIsOneBoundedLineWhateverItHolds) {
    // A raw line feed would let a message start a second, forged entry, so control characters must
    // appear as visible escapes.
    config.log_audit("File download request: C:\\x\n[2024-01-01 00:00:00] forged\x1b[2J");
    config.log_audit("File upload received: " + std::string(2 * AuditLog::MAX_MESSAGE_BYTES, 'a'));
    const auto logs = config.get_audit_logs();
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].substr(22), "File download request: C:\\x\\n[2024-01-01 00:00:00] forged\\x1b[2J");
    // The limit covers the message with its 22-byte prefix, so MAX_MESSAGE_BYTES - 22 letters
    // remain; the "..." comes on top of it.
    EXPECT_EQ(logs[1].substr(22), "File upload received: " +
                                      std::string(AuditLog::MAX_MESSAGE_BYTES - std::string("File upload received: ").size(), 'a') +
                                      "...");
}

TEST_F(AuditLogTest, WritesNothingWhileAuditLoggingIsOff) {
    config.log_audit("kept");
    const std::string kept = log_text();

    // Uses the same on/off rule as is_on(), not just a literal false. Reading still works while
    // writing is off.
    for (const Json& off : {Json(false), Json(nullptr), Json(0), Json("")}) {
        SCOPED_TRACE(off.dump());
        config.set("audit_logging", off);
        config.log_audit("dropped");
        EXPECT_EQ(log_text(), kept);
        EXPECT_EQ(config.get_audit_logs(), std::vector<std::string>{kept.substr(0, kept.size() - 1)});
    }
}

TEST_F(AuditLogTest, WithoutALogSaysNoneRecordedYet) {
    EXPECT_THAT(config.get_audit_logs(), ElementsAre("No session audit logs recorded yet."));
}

TEST_F(AuditLogTest, ReturnsTheLastLinesOldestFirst) {
    std::string text;
    // Odd entries end in LF and even ones in CR LF, and neither may show in the result. Of 120
    // lines, the last 100 start at 21 and the last 50, the default, at 71.
    for (int i = 1; i <= 120; ++i) text += "entry " + std::to_string(i) + (i % 2 ? "\n" : "\r\n");
    write_file(config.AUDIT_LOG_PATH, text);

    const auto last_100 = config.get_audit_logs(100);
    ASSERT_EQ(last_100.size(), 100u);
    EXPECT_EQ(last_100.front(), "entry 21");
    EXPECT_EQ(last_100.back(), "entry 120");

    const auto last_50 = config.get_audit_logs();
    ASSERT_EQ(last_50.size(), 50u);
    EXPECT_EQ(last_50.front(), "entry 71");

    EXPECT_THAT(config.get_audit_logs(0), IsEmpty());
}

TEST_F(AuditLogTest, TrimsLinesAndKeepsBlankOnesAsEmpty) {
    // A blank line still counts as a line, while the final line end does not add an empty one
    // after it.
    write_file(config.AUDIT_LOG_PATH, "  first  \n\n\tsecond\r\n   \nlast without line end");
    EXPECT_THAT(config.get_audit_logs(), ElementsAre("first", "", "second", "", "last without line end"));
}

TEST_F(AuditLogTest, FailuresArePrintedOrAnswerEmptyButNeverRaise) {
    fs::create_directories(config.AUDIT_LOG_PATH);  // a directory where the log belongs, even root cannot write it

    ::testing::internal::CaptureStdout();
    config.log_audit("lost");
    const std::string printed = ::testing::internal::GetCapturedStdout();

    EXPECT_THAT(printed, StartsWith("[Audit] Error writing audit log: "));
    EXPECT_EQ(printed.back(), '\n');
    EXPECT_THAT(config.get_audit_logs(), IsEmpty());
}

}  // namespace
}  // namespace quillfen
