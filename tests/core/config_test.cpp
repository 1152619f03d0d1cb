/*
 * Exercises the settings store against real files in a throwaway directory: what load() fills in,
 * migrates, seals or replaces, what set() writes back, and what remains when a write fails. Tests
 * plant or edit config.json directly and then check two sides, the values the store returns and
 * the bytes on disk. A second store built over the same directory stands for a restarted program,
 * because it shares nothing with the first but the files.
 */
#include "app/config_store.hpp"
#include "core/config/app_config.hpp"
#include "core/config/permissions.hpp"
#include "core/config/relay_urls.hpp"
#include "platform/secret_protector.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include "base/base64.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <set>

#include <sys/resource.h>
#include <unistd.h>

namespace quillfen {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;
using testing::TempDir;
using testing::mode_of;
using testing::read_file;
using testing::write_file;

// The order matters: it is the order in which a new file lists its members, and tests compare it
// as a sequence.
const std::vector<std::string> DEFAULT_KEYS = {"host_id",     "permanent_password",  "quality",
                                               "relay_mode",  "relay_url",           "allow_input",
                                               "allow_file_transfer", "allow_clipboard", "audit_logging",
                                               "require_e2e"};

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// Gives the key order expected after a load: the file's own keys keep their places, and the
// defaults it lacks follow in default order. For {"zeta", "host_id", "quality", "custom"}, eight
// of the ten defaults are appended, making twelve keys.
std::vector<std::string> with_defaults_after(std::vector<std::string> keys) {
    for (const auto& key : DEFAULT_KEYS) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    }
    return keys;
}

// Each test gets its own directory and a store that has not loaded yet, so a test can plant a file
// before the first load. The directory is declared first and therefore outlives the store.
class ConfigTest : public ::testing::Test {
protected:
    std::string config_text() const { return read_file(dir.path() / ".quillfen" / "config.json"); }
    Json config_json() const { return Json::parse(config_text()); }
    // Goes around the store, which learns of the new text only at its next load. Tests call this
    // before the store has made its directory, so write_file has to create missing parents.
    void write_config(std::string_view text) const { write_file(config_dir() / "config.json", text); }
    fs::path config_dir() const { return dir.path() / ".quillfen"; }

    TempDir dir;
    AppConfig config = make_config_store(dir.path() / ".quillfen");
};

TEST_F(ConfigTest, FirstLoadCreatesPrivateDirectoryDefaultsAndNewId) {
    // Building the store, as the fixture has already done, must not touch the disk; the directory
    // appears with the first load.
    ASSERT_FALSE(fs::exists(config_dir()));

    const Json mapping = config.load();

    EXPECT_EQ(mode_of(config_dir()), 0700u);
    EXPECT_EQ(mode_of(config.CONFIG_PATH), 0600u);
    EXPECT_EQ(keys_of(mapping), DEFAULT_KEYS);
    const std::string id = mapping["host_id"];
    EXPECT_THAT(id, MatchesRegex("[0-9]{3} [0-9]{3} [0-9]{3}"));
    // Compares the whole text, so member order, the two-space indent and the missing line end
    // after the last brace are all part of the format.
    EXPECT_EQ(config_text(),
              "{\n"
              "  \"host_id\": \"" + id + "\",\n"
              "  \"permanent_password\": \"\",\n"
              "  \"quality\": \"balanced\",\n"
              "  \"relay_mode\": \"cloud\",\n"
              "  \"relay_url\": \"" + std::string(PUBLIC_CLOUD_RELAY) + "\",\n"
              "  \"allow_input\": true,\n"
              "  \"allow_file_transfer\": true,\n"
              "  \"allow_clipboard\": true,\n"
              "  \"audit_logging\": true,\n"
              "  \"require_e2e\": false\n"
              "}");

    // The id must come from the file now; a store that made a new one at each start would change
    // the host's address for its viewers.
    AppConfig restarted = make_config_store(config_dir());
    EXPECT_EQ(restarted.load()["host_id"], id);
}

TEST_F(ConfigTest, FileIsIndentedAndAsciiEscaped) {
    // The file holds only the id, so the first set() has to load it and add the defaults before
    // saving; "extra" is unknown to the defaults and lands at the end.
    write_config(R"({"host_id": "111 222 333"})");
    config.set("quality", "caf\xc3\xa9 \xf0\x9f\x98\x80");  // é and U+1F600
    config.set("extra", Json{{"list", {1, 2}}, {"empty", Json::object()}, {"none", Json::array()}});

    EXPECT_EQ(config_text(),
              "{\n"
              "  \"host_id\": \"111 222 333\",\n"
              "  \"permanent_password\": \"\",\n"
              "  \"quality\": \"caf\\u00e9 \\ud83d\\ude00\",\n"
              "  \"relay_mode\": \"cloud\",\n"
              "  \"relay_url\": \"" + std::string(PUBLIC_CLOUD_RELAY) + "\",\n"
              "  \"allow_input\": true,\n"
              "  \"allow_file_transfer\": true,\n"
              "  \"allow_clipboard\": true,\n"
              "  \"audit_logging\": true,\n"
              "  \"require_e2e\": false,\n"
              "  \"extra\": {\n"
              "    \"list\": [\n"
              "      1,\n"
              "      2\n"
              "    ],\n"
              "    \"empty\": {},\n"
              "    \"none\": []\n"
              "  }\n"
              "}");
    AppConfig restarted = make_config_store(config_dir());
    EXPECT_EQ(restarted.get("quality"), "caf\xc3\xa9 \xf0\x9f\x98\x80");
}

TEST_F(ConfigTest, ExtraKeysStayInPlaceAndDefaultsFollowWithoutRewritingTheFile) {
    // Written on another platform: CR LF line ends.
    write_config("{\r\n  \"zeta\": 1,\r\n  \"host_id\": \"111 222 333\",\r\n  \"quality\": \"high\",\r\n"
                 "  \"custom\": {\"x\": true}\r\n}");
    // Kept byte for byte: a save caused merely by the missing defaults would change the line ends
    // and the indent and be caught below.
    const std::string before = config_text();

    const Json mapping = config.load();

    const auto expected = with_defaults_after({"zeta", "host_id", "quality", "custom"});
    EXPECT_EQ(keys_of(mapping), expected);
    EXPECT_EQ(mapping["quality"], "high");
    EXPECT_EQ(mapping["custom"], Json({{"x", true}}));
    EXPECT_EQ(config_text(), before);

    // A real change does write everything, so the defaults that lived only in memory now reach the
    // file, followed by the new key.
    config.set("later", 5);
    auto with_later = expected;
    with_later.push_back("later");
    EXPECT_EQ(keys_of(config_json()), with_later);
}

TEST_F(ConfigTest, GetAndSetLoadFirstAndGetFallsBackForMissingKeys) {
    write_config(R"({"host_id": "111 222 333", "custom": "kept"})");
    // No load() comes before this, so get() has to read the file by itself.
    EXPECT_EQ(config.get("custom"), "kept");
    EXPECT_EQ(config.get("missing"), Json(nullptr));
    EXPECT_EQ(config.get("missing", 7), 7);

    // The first call on this store is set(). If it saved without loading first, "custom" and the
    // host id would be lost from the file.
    AppConfig fresh = make_config_store(config_dir());
    fresh.set("quality", "low");
    const Json file = config_json();
    EXPECT_EQ(file["custom"], "kept");
    EXPECT_EQ(file["host_id"], "111 222 333");
    EXPECT_EQ(file["quality"], "low");
}

TEST_F(ConfigTest, StringFalseIsStoredAsTextAndCountsAsOn) {
    config.load();
    // Text that happens to read "false" is not converted to a boolean, and as non-empty text it
    // counts as on.
    config.set("allow_input", "false");

    EXPECT_EQ(config.get("allow_input", true), Json("false"));
    EXPECT_TRUE(is_on(config.get("allow_input", true)));
    EXPECT_THAT(config_text(), HasSubstr("\n  \"allow_input\": \"false\",\n"));
    AppConfig restarted = make_config_store(config_dir());
    EXPECT_EQ(restarted.get("allow_input"), Json("false"));
}

// Each gate is off exactly for the values that count as off, and alone.
TEST_F(ConfigTest, PermissionsFollowEachGateByTheOnOrOffRule) {
    struct Case {
        const char* value;
        bool on;
    };
    const std::vector<Case> cases = {{"false", false}, {"null", false}, {"0", false},       {"\"\"", false},
                                     {"[]", false},    {"{}", false},   {"true", true},     {"\"false\"", true},
                                     {"1", true},      {"[0]", true},   {"{\"a\": 0}", true}};
    // With no file yet, the defaults leave all three gates open.
    EXPECT_EQ(config.permissions(), (Permissions{true, true, true}));
    for (const std::string key : {"allow_input", "allow_file_transfer", "allow_clipboard"}) {
        for (const Case& c : cases) {
            config.set(key, Json::parse(c.value));
            // Only the gate under test follows the case; the other two must stay on, which shows
            // up a store that mixes up its keys.
            const Permissions expected{key == "allow_input" ? c.on : true, key == "allow_file_transfer" ? c.on : true,
                                       key == "allow_clipboard" ? c.on : true};
            EXPECT_EQ(config.permissions(), expected) << key << " = " << c.value;
        }
        // Opens this gate again, as the next key's cases expect the others to be on.
        config.set(key, true);
    }
}

TEST_F(ConfigTest, PermissionListenersHearEachChangeOnceUntilTheirSubscriptionEnds) {
    config.load();
    // Five changes lead to three calls: "quality" is no gate, and false to null leaves the gate
    // off. The reload opens two gates at once but is heard as one change.
    std::vector<Permissions> heard;
    AppConfig::Subscription subscription =
        config.on_permissions_change([&heard](const Permissions& now) { heard.push_back(now); });
    config.set("quality", "fast");
    config.set("allow_input", false);
    config.set("allow_input", nullptr);  // still off
    config.set("allow_clipboard", false);
    // A file changed behind the store's back is heard of when it is read again.
    Json file = config_json();
    file["allow_input"] = true;
    file["allow_clipboard"] = true;
    write_config(file.dump());
    config.load();
    EXPECT_EQ(heard, (std::vector<Permissions>{{false, true, true}, {false, true, false}, {true, true, true}}));

    // Assigning an empty subscription ends the old one. The store still applies the next change,
    // but the count heard stays at three.
    subscription = {};
    config.set("allow_file_transfer", false);
    EXPECT_EQ(heard.size(), 3u);
    EXPECT_EQ(config.permissions(), (Permissions{true, false, true}));
}

TEST(ConfigMigration, RewritesOnlyTheExactLocalRelayInCloudMode) {
    const std::string cloud(PUBLIC_CLOUD_RELAY);
    struct Case {
        std::string relay_url;
        Json relay_mode;  // null: the file has no relay_mode
        std::string expected;
    };
    // The whole URL has to match, so another port, a trailing slash or a path keeps the user's
    // address. A file without a mode is treated as cloud, while "local" and "custom" protect even
    // the exact local address.
    const std::vector<Case> cases = {
        {"ws://localhost:8765", "cloud", cloud},
        {"ws://127.0.0.1:8765", "cloud", cloud},
        {"ws://localhost:8765", nullptr, cloud},
        {"ws://localhost:8765", "local", "ws://localhost:8765"},
        {"ws://127.0.0.1:8765", "custom", "ws://127.0.0.1:8765"},
        {"ws://localhost:9000", "cloud", "ws://localhost:9000"},
        {"ws://127.0.0.1:8766", "cloud", "ws://127.0.0.1:8766"},
        {"ws://localhost:8765/", "cloud", "ws://localhost:8765/"},
        {"ws://127.0.0.1:8765/relay", "cloud", "ws://127.0.0.1:8765/relay"},
        {"wss://relay.example.org:8765", "cloud", "wss://relay.example.org:8765"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relay_url + " / " + c.relay_mode.dump());
        TempDir home;
        Json file = {{"host_id", "111 222 333"}, {"relay_url", c.relay_url}};
        // Null stands for a missing member here and is never written as one.
        if (!c.relay_mode.is_null()) file["relay_mode"] = c.relay_mode;
        const fs::path path = home.path() / ".quillfen" / "config.json";
        write_file(path, file.dump());

        AppConfig config = make_config_store(home.path() / ".quillfen");
        EXPECT_EQ(config.load()["relay_url"], c.expected);

        // dump() writes compact text while the store writes indented text, so any rewrite, even
        // with equal values, would show up in this comparison.
        if (c.expected == c.relay_url) {
            EXPECT_EQ(read_file(path), file.dump()) << "an untouched URL must not rewrite the file";
        } else {
            EXPECT_EQ(Json::parse(read_file(path))["relay_url"], c.expected);
        }
    }
}

TEST(ConfigMigration, PublicRelayIsTheBuildSettingOnPort8765) {
    // The host part may be anything without a slash or colon, so the test does not depend on which
    // host the build names; the scheme and port are fixed.
    EXPECT_THAT(std::string(PUBLIC_CLOUD_RELAY), MatchesRegex("ws://[^/:]+:8765"));
    EXPECT_EQ(AppConfig::DEFAULT_CONFIG["relay_url"], std::string(PUBLIC_CLOUD_RELAY));
}

TEST_F(ConfigTest, BrokenOrNonObjectFileIsTreatedAsAbsent) {
    // Covers text that does not parse, among it a trailing comma and a cut-off object, and valid
    // JSON that is not an object.
    const std::vector<std::string> contents = {
        "", "not json {", R"({"host_id": "111 222 333",})", "[1, 2]", R"("text")", "null", "42",
        R"({"host_id": "111 222 333")",  // cut short
    };
    for (const auto& content : contents) {
        SCOPED_TRACE("file: " + content);
        write_config(content);

        // load() reads the file again each time, so one store can serve all the cases.
        const Json mapping = config.load();

        EXPECT_EQ(keys_of(mapping), DEFAULT_KEYS);
        // Nothing is salvaged from a broken file, even where the old id is still readable in it.
        EXPECT_NE(mapping["host_id"], "111 222 333");
        EXPECT_EQ(config_json(), mapping) << "the repaired store is written at once";
    }
}

TEST_F(ConfigTest, PlainPasswordInFileIsWrittenBackSealed) {
    // A password typed into the file by hand is accepted once: load() returns it, and replaces it
    // on disk with its sealed form.
    write_config(R"({"host_id": "111 222 333", "permanent_password": "hunter2", "quality": "high"})");

    const Json mapping = config.load();

    EXPECT_EQ(mapping["permanent_password"], "hunter2");
    // The sealed member belongs to the file only; callers see just the opened password.
    EXPECT_FALSE(mapping.contains("permanent_password_protected"));
    const std::string text = config_text();
    EXPECT_THAT(text, Not(HasSubstr("hunter2")));
    const Json file = Json::parse(text);
    // The sealed member is placed directly after the emptied password, ahead of "quality", instead
    // of at the end of the file.
    EXPECT_EQ(keys_of(file), with_defaults_after({"host_id", "permanent_password", "permanent_password_protected",
                                                  "quality"}));
    EXPECT_EQ(file["permanent_password"], "");
    ASSERT_TRUE(file["permanent_password_protected"].is_string());
    EXPECT_TRUE(base64_decode(file["permanent_password_protected"].get<std::string>()).has_value());
    EXPECT_EQ(mode_of(config_dir() / "secret.key"), 0600u);

    AppConfig restarted = make_config_store(config_dir());
    EXPECT_EQ(restarted.get("permanent_password"), "hunter2");
}

TEST_F(ConfigTest, PasswordChangesRoundTripSealedAndClearingDropsTheSealedMember) {
    config.load();
    // The two umlauts take two bytes each in UTF-8, so the password must pass through sealing as
    // bytes, unchanged.
    const std::string password = "p\xc3\xa4ss w\xc3\xb6rd";  // non-ASCII, as typed into the control page
    config.set("permanent_password", password);
    // Looks for the escaped form, because that is how an unsealed password would appear in this
    // ASCII-only file.
    EXPECT_THAT(config_text(), Not(HasSubstr("p\\u00e4ss")));
    EXPECT_EQ(make_config_store(config_dir()).get("permanent_password"), password);

    config.set("permanent_password", "");
    // If the old sealed member stayed, the next start would bring the cleared password back.
    EXPECT_FALSE(config_json().contains("permanent_password_protected"));
    EXPECT_EQ(make_config_store(config_dir()).get("permanent_password"), "");
}

TEST_F(ConfigTest, SealedPasswordThatCannotBeOpenedCountsAsNone) {
    config.set("permanent_password", "mine");  // our own key now exists, so a foreign seal meets a real key
    TempDir elsewhere;
    const std::string secret = "theirs";
    const auto foreign = make_secret_protector(elsewhere.path())
                             ->protect({reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()});

    // Four ways to fail: a seal made with another directory's key, text that is not Base64, Base64
    // that does not open, and a value that is not text. Each must end as "no password" without an
    // exception.
    const std::vector<Json> sealed_values = {base64_encode(foreign), "not base64!", "AAAAAAAAAAAAAA==", 42};
    for (const auto& sealed : sealed_values) {
        SCOPED_TRACE(sealed.dump());
        write_config(Json({{"host_id", "111 222 333"}, {"permanent_password", ""},
                           {"permanent_password_protected", sealed}})
                         .dump());

        const Json mapping = config.load();

        EXPECT_EQ(mapping["permanent_password"], "");
        EXPECT_FALSE(mapping.contains("permanent_password_protected"));
    }
}

TEST_F(ConfigTest, PasswordThatCannotBeSealedIsNeverWrittenAndTheOldFileStays) {
    config.load();
    const std::string before = config_text();
    fs::create_directory(config_dir() / "secret.key");  // no key can be read or made, even by root

    ::testing::internal::CaptureStdout();
    // Sealing fails, so the whole save is given up rather than falling back to plain text. set()
    // still keeps the value in memory, and the running program goes on with it.
    config.set("permanent_password", "hunter2");
    const std::string printed = ::testing::internal::GetCapturedStdout();

    EXPECT_THAT(printed, StartsWith("[Config] Error saving config: "));
    EXPECT_EQ(config_text(), before);
    EXPECT_EQ(config.get("permanent_password"), "hunter2");
}

TEST_F(ConfigTest, HostKeyIsMadeOnceKeptSealedAndNeverShown) {
    config.set("quality", "high");
    // The first call creates the seed and stores it sealed; the next one must return the same
    // bytes, or the host's identity would change while it runs.
    const SecretBytes seed = config.host_key_seed();
    ASSERT_EQ(seed.size(), 32u);
    EXPECT_EQ(config.host_key_seed(), seed);

    const Json file = config_json();
    ASSERT_TRUE(file["host_key_protected"].is_string());
    // Catches a seed stored merely as Base64, which would look opaque but be readable by anyone
    // with the file.
    EXPECT_THAT(config_text(), Not(HasSubstr(base64_encode(seed))));
    EXPECT_FALSE(config.load().contains("host_key_protected")) << "the settings the control page reads";

    // Other changes keep it; a restarted program finds the same key.
    config.set("quality", "low");
    // The change of "quality" in between matters: load() hides the sealed key from its result, so
    // a save built from that result alone would drop it.
    AppConfig restarted = make_config_store(config_dir());
    EXPECT_EQ(restarted.host_key_seed(), seed);
    EXPECT_EQ(restarted.get("quality"), "low");
}

TEST_F(ConfigTest, HostKeyThatCannotBeOpenedIsReplaced) {
    config.set("permanent_password", "mine");  // our own secret key exists
    TempDir elsewhere;
    // Has the same length as a real seed, so a store that did open it would return it and fail the
    // comparison below.
    const SecretBytes theirs(32, 7);
    const auto foreign = make_secret_protector(elsewhere.path())->protect(theirs);
    for (const Json& sealed : {Json(base64_encode(foreign)), Json("not base64!"), Json(42)}) {
        SCOPED_TRACE(sealed.dump());
        // Starts from the current file, so only the sealed key differs between rounds.
        Json file = config_json();
        file["host_key_protected"] = sealed;
        write_config(file.dump());
        // Without this the store would go on using what it already holds in memory and never meet
        // the damaged value.
        config.load();

        const SecretBytes seed = config.host_key_seed();
        EXPECT_EQ(seed.size(), 32u);
        EXPECT_NE(seed, theirs);
        // A new store shares only the files, so equal seeds mean the replacement was saved and not
        // just held in memory.
        EXPECT_EQ(make_config_store(config_dir()).host_key_seed(), seed) << "the new key was stored";
    }
}

// The directory's entries other than the config file: a failed save must not leave
// temporary files behind.
std::set<std::string> entries_of(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

TEST_F(ConfigTest, SaveIntoReadOnlyDirectoryPrintsErrorAndKeepsOldFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores permission bits; the full-disk case covers root";
    config.load();
    const std::string before = config_text();
    // Read and search rights stay but no entry can be added, while config.json itself is still
    // writable. The error expected below therefore means that a save needs a new directory entry
    // and does not overwrite the file in place.
    fs::permissions(config_dir(), fs::perms::owner_read | fs::perms::owner_exec);

    ::testing::internal::CaptureStdout();
    config.set("quality", "high");
    const std::string printed = ::testing::internal::GetCapturedStdout();
    // Entries can only be deleted again once the owner may write to the directory.
    fs::permissions(config_dir(), fs::perms::owner_all);

    EXPECT_THAT(printed, MatchesRegex("\\[Config\\] Error saving config: [^\n]+\n"));
    EXPECT_EQ(config.get("quality"), "high");
    EXPECT_EQ(config_text(), before);
    EXPECT_EQ(entries_of(config_dir()), std::set<std::string>{"config.json"});
}

// Lowers the largest file this process may write, as a full disk would; root is bound too.
class FileSizeLimit {
public:
    // The signal is ignored before the limit drops, since by default SIGXFSZ ends the process at
    // the first write past the limit. Only the soft limit changes, which lets an ordinary process
    // raise it again later.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);  // fail the write with EFBIG instead
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    // Undoes the steps in reverse, so the low limit is never in force with the earlier signal
    // handling back in place.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_handler_);
    }

private:
    rlimit saved_{};
    void (*previous_handler_)(int) = nullptr;
};

TEST_F(ConfigTest, SaveThatRunsOutOfSpaceMidWritePrintsErrorAndKeepsOldFile) {
    // The 3000 letters alone exceed the 2048 bytes allowed below, so the next save must fail
    // partway through its output, not at opening the file.
    config.set("notes", std::string(3000, 'n'));
    const std::string before = config_text();

    ::testing::internal::CaptureStdout();
    {
        // Room for the printed error, not for the whole new file.
        FileSizeLimit limit(2048);
        // Must return normally: the failure is printed, the new value stays in memory, and neither
        // a shortened config.json nor a temporary file may remain.
        config.set("quality", "high");
    }
    const std::string printed = ::testing::internal::GetCapturedStdout();

    EXPECT_THAT(printed, MatchesRegex("\\[Config\\] Error saving config: [^\n]+\n"));
    EXPECT_EQ(config.get("quality"), "high");
    EXPECT_EQ(config_text(), before);
    EXPECT_EQ(entries_of(config_dir()), std::set<std::string>{"config.json"});

    config.save();  // space again: the values kept in memory reach the file
    EXPECT_EQ(config_json()["quality"], "high");
}

TEST(HostId, NineUniformDigitsInGroupsOfThree) {
    // One set of seen characters for each of the 11 positions: nine digits and two spaces.
    std::array<std::set<char>, 11> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = AppConfig::_generate_host_id();
        ASSERT_THAT(id, MatchesRegex("[0-9]{3} [0-9]{3} [0-9]{3}"));
        for (std::size_t p = 0; p < id.size(); ++p) seen[p].insert(id[p]);
    }
    // Leaves out 3 and 7, which hold the spaces. With 1000 ids, a uniform digit is missing at a
    // given position with a chance of 0.9^1000, about 10^-46, so a failure points to the generator
    // and not to bad luck.
    for (const std::size_t p : {0, 1, 2, 4, 5, 6, 8, 9, 10}) {
        EXPECT_EQ(seen[p].size(), 10u) << "position " << p << " never shows some digit";
    }
}

TEST(UserConfigStore, LivesInDotQuillfenOfHome) {
    // The store is built but never loaded or changed, so the test looks only at the paths it would
    // use.
    const AppConfig store = make_config_store(user_config_dir());
    EXPECT_EQ(store.CONFIG_DIR, fs::path(std::getenv("HOME")) / ".quillfen");
    EXPECT_EQ(store.CONFIG_PATH, store.CONFIG_DIR / "config.json");
    EXPECT_EQ(store.AUDIT_LOG_PATH, store.CONFIG_DIR / "audit_log.txt");
}

}  // namespace
}  // namespace quillfen
