/*
 * Checks what the configuration store leaves on disk under Windows and how the DPAPI protector
 * seals secrets. The fixture gives each test its own temporary directory and a store on a
 * .quillfen folder inside it. Tests act through AppConfig, then inspect the raw files, and build a
 * second AppConfig on the same folder to see what a later run would read.
 */
#include "app/config_store.hpp"
#include "base/base64.hpp"
#include "core/config/app_config.hpp"
#include "platform/secret_protector.hpp"

#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <windows.h>
#include <dpapi.h>

namespace quillfen {
namespace {

using testing::read_file;
using testing::write_file;

class WindowsConfigTest : public ::testing::Test {
protected:
    std::filesystem::path config_dir() const { return dir.path() / ".quillfen"; }
    std::string config_text() const { return read_file(config_dir() / "config.json"); }

    // Must stay declared before config: members are built in this order, and config's initializer
    // already uses the directory's path.
    testing::TempDir dir;
    AppConfig config = make_config_store(dir.path() / ".quillfen");
};

// Every line end of `text` is CR LF, and there is at least one.
void expect_crlf_only(const std::string& text) {
    ASSERT_NE(text.find("\r\n"), std::string::npos);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The i > 0 test keeps a line feed at byte 0 from reading text[-1]; it counts as bare.
        if (text[i] == '\n') EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at byte " << i;
    }
}

TEST_F(WindowsConfigTest, BothFilesEndTheirLinesWithCrLfAndReadersAcceptEither) {
    config.load();
    const std::string text = config_text();
    expect_crlf_only(text);
    EXPECT_NE(text.back(), '\n') << "no line end after the closing brace";

    config.log_audit("first");
    config.log_audit("second");
    expect_crlf_only(read_file(config_dir() / "audit_log.txt"));
    const auto lines = config.get_audit_logs();
    ASSERT_EQ(lines.size(), 2u);
    // Only the end is compared, because each line starts with a bracketed part written by the
    // store.
    EXPECT_TRUE(lines[0].ends_with("] first")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with("] second")) << lines[1];

    // A file written elsewhere with LF only reads the same.
    write_file(config_dir() / "config.json", "{\n  \"host_id\": \"123 456 789\",\n  \"quality\": \"fast\"\n}");
    // A fresh store holds none of the values of config, so its answers show how the rewritten file
    // was read.
    AppConfig reread = make_config_store(config_dir());
    EXPECT_EQ(reread.get("host_id"), "123 456 789");
    EXPECT_EQ(reread.get("quality"), "fast");
}

TEST_F(WindowsConfigTest, ThePermanentPasswordIsSealedForThisUserWithDpapi) {
    config.load();
    config.set("permanent_password", "s3cret \xC3\xA9");
    const Json file = Json::parse(config_text());
    // The plain field remains in the file but empty; the secret travels in the _protected field as
    // base64.
    EXPECT_EQ(file["permanent_password"], "");
    const auto sealed = base64_decode(file["permanent_password_protected"].get<std::string>());
    ASSERT_TRUE(sealed.has_value());

    // Opened directly with CryptUnprotectData: the UTF-8 bytes of the password.
    DATA_BLOB in{static_cast<DWORD>(sealed->size()), const_cast<BYTE*>(sealed->data())};
    DATA_BLOB out{};
    ASSERT_TRUE(CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.pbData), out.cbData), "s3cret \xC3\xA9");
    // The call allocated the output buffer itself, and LocalFree is the matching release.
    LocalFree(out.pbData);

    AppConfig reread = make_config_store(config_dir());
    EXPECT_EQ(reread.get("permanent_password"), "s3cret \xC3\xA9");
}

TEST(DpapiSecretProtector, RoundTripsAndRefusesDamagedOrForeignData) {
    const auto protector = make_secret_protector({});
    // The zero in the middle would cut the secret to "pw" if it were handled as a C string, and
    // 0xFF is not valid UTF-8.
    const std::vector<std::uint8_t> secret{'p', 'w', 0, 0xFF, 'x'};
    const auto sealed = protector->protect(secret);
    // std::search returns the end iterator when the sequence is not found.
    EXPECT_EQ(std::search(sealed.begin(), sealed.end(), secret.begin(), secret.end()), sealed.end())
        << "the secret must not stand in the sealed bytes";
    EXPECT_EQ(protector->unprotect(sealed), secret);

    // Half of a real blob, then three stray bytes, then nothing: each must give nullopt rather
    // than throw or return partial data.
    const std::vector<std::uint8_t> cut_short(sealed.begin(), sealed.begin() + sealed.size() / 2);
    EXPECT_EQ(protector->unprotect(cut_short), std::nullopt);
    EXPECT_EQ(protector->unprotect(std::vector<std::uint8_t>{1, 2, 3}), std::nullopt);
    EXPECT_EQ(protector->unprotect({}), std::nullopt);
}

}  // namespace
}  // namespace quillfen
