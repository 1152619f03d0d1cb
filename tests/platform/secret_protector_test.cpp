/*
 * Checks that a secret survives sealing and opening, and that the key behind it is a file in the
 * given directory, made by the first seal. Opening reports failure by an empty result, while
 * sealing throws when the key file cannot be used.
 */
#include "platform/secret_protector.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace quillfen {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::mode_of;
using testing::write_file;

SecretBytes bytes(std::string_view text) { return {text.begin(), text.end()}; }

class SecretProtectorTest : public ::testing::Test {
protected:
    fs::path key_path() const { return dir.path() / "secret.key"; }

    TempDir dir;
    std::unique_ptr<SecretProtector> protector = make_secret_protector(dir.path());
};

TEST_F(SecretProtectorTest, SealsWithAFreshNonceAndOpensAgain) {
    for (const std::string secret : {"hunter2", "p\xc3\xa4sswort", ""}) {
        const SecretBytes first = protector->protect(bytes(secret));
        const SecretBytes second = protector->protect(bytes(secret));
        EXPECT_NE(first, second) << "the same secret must not seal to the same bytes";
        // An empty search text is found at the start of any range, so the check for readable
        // plaintext would fail for the empty secret.
        if (!secret.empty()) {
            EXPECT_EQ(std::search(first.begin(), first.end(), secret.begin(), secret.end()), first.end());
        }
        EXPECT_EQ(protector->unprotect(first), bytes(secret));
        EXPECT_EQ(protector->unprotect(second), bytes(secret));
    }
}

TEST_F(SecretProtectorTest, KeyIsAPrivateFileMadeOnFirstSealAndKeptForLaterRuns) {
    EXPECT_FALSE(protector->unprotect(SecretBytes(64, 1)).has_value());
    EXPECT_FALSE(fs::exists(key_path())) << "opening alone must not make a key";

    const SecretBytes sealed = protector->protect(bytes("hunter2"));

    EXPECT_EQ(mode_of(key_path()), 0600u);
    EXPECT_EQ(fs::file_size(key_path()), 32u);
    // A second protector on the same directory plays the later run: it has to find the key in the
    // file.
    EXPECT_EQ(make_secret_protector(dir.path())->unprotect(sealed), bytes("hunter2"));
}

TEST_F(SecretProtectorTest, RefusesAnotherKeyChangedBytesAndShortInput) {
    const SecretBytes sealed = protector->protect(bytes("hunter2"));
    TempDir other_dir;
    SecretBytes changed = sealed;
    changed.back() ^= 1;
    SecretBytes changed_nonce = sealed;
    changed_nonce.front() ^= 1;

    // Sealing here first makes the other directory's key; without it the next line would be
    // refused for lack of a key and prove nothing about a wrong one.
    EXPECT_FALSE(make_secret_protector(other_dir.path())->protect(bytes("x")).empty());  // the other key exists
    EXPECT_FALSE(make_secret_protector(other_dir.path())->unprotect(sealed).has_value());
    for (const SecretBytes& damaged : {changed, changed_nonce, SecretBytes(sealed.begin(), sealed.begin() + 39),
                                       SecretBytes{}}) {
        EXPECT_FALSE(protector->unprotect(damaged).has_value()) << damaged.size() << " bytes";
    }
}

TEST_F(SecretProtectorTest, SealingFailsLoudlyWithoutAUsableKey) {
    write_file(key_path(), "too short");
    EXPECT_THROW(protector->protect(bytes("hunter2")), std::runtime_error);

    // A directory in the key's place is a case of its own, different from a missing file, which
    // sealing would fill with a new key.
    fs::remove(key_path());
    fs::create_directory(key_path());
    EXPECT_THROW(protector->protect(bytes("hunter2")), std::runtime_error);
}

}  // namespace
}  // namespace quillfen
