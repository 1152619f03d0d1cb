/*
 * Exercises directory listing, chunked reading and chunked uploading on real files in a temporary
 * tree that each test gets afresh. Listings come back as JSON, with errors inside the same shape,
 * whereas reading and uploading report failures by throwing FileAccessError. Reads are pulled from
 * a lazy reader; uploads are pushed into an UploadSet, which keeps state between calls, needs the
 * chunks of a path in order from 0, and replaces the target when the chunk marked as last arrives.
 * The upload fixture extends the listing fixture, so both work in the same kind of tree.
 */
#include "core/file_manager/remote_file_manager.hpp"
#include "core/file_manager/unicode_lower.hpp"
#include "core/file_manager/upload_set.hpp"

#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quillfen {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Views the text without copying it. A literal passed here becomes a temporary string that lives
// until the end of the full expression, so the result may be used as a call argument but must not
// be stored.
std::span<const std::uint8_t> bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Keeps the order of the listing, since several tests check the sorting through it.
std::vector<std::string> names_in(const Json& listing) {
    std::vector<std::string> names;
    for (const auto& entry : listing["entries"]) names.push_back(entry["name"].get<std::string>());
    return names;
}

// Root reads any directory; for the span of a check this thread's file access runs as an
// ordinary account instead (file access rights on Linux follow the thread's file-system id).
class FileAccessAsNobody {
public:
    // Does nothing unless the test runs as root; other accounts are already subject to the
    // permission bits.
    FileAccessAsNobody() : was_root_(::geteuid() == 0) {
        // setfsuid changes the calling thread alone, and leaving id 0 also drops the capabilities
        // that let root pass file permission checks. The effective user id stays 0, which is what
        // allows the way back.
        if (was_root_) ::setfsuid(65534);
    }
    // Restores root's access when the scope ends, also when an exception leaves it, so cleanup is
    // not run with reduced rights.
    ~FileAccessAsNobody() {
        if (was_root_) ::setfsuid(0);
    }

private:
    // Remembered from construction, so the destructor undoes just what the constructor did.
    bool was_root_;
};

class FileManagerTest : public ::testing::Test {
protected:
    // Replaces the mode instead of adding to it. Others may list and enter the root of the tree,
    // which an account that is neither its owner nor in its group needs to reach anything below.
    void SetUp() override { fs::permissions(tree_.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec); }

    // Creates missing parents too and accepts a directory that already exists, so tests can name
    // nested paths in any order.
    fs::path dir(const std::string& name) {
        const fs::path path = tree_.path() / name;
        fs::create_directories(path);
        return path;
    }

    testing::TempDir tree_;
    RemoteFileManager files_;
};

TEST_F(FileManagerTest, EmptyMissingAndDrivesPathsListTheDrives) {
    // An empty string, the word "drives" and JSON null are three ways to ask for the same top
    // level.
    for (const Json& path : {Json(""), Json("drives"), Json(nullptr)}) {
        SCOPED_TRACE(path.dump());
        // Comparing the dumped text fixes the order of the members as well as their values.
        EXPECT_EQ(files_.list_directory(path).dump(),
                  R"j({"current_path":"","parent_path":"","entries":[)j"
                  R"j({"name":"Root (/)","path":"/","is_dir":true,"size":0,"modified":0}]})j");
    }
}

TEST_F(FileManagerTest, DriveLettersComeFromTheLogicalDriveMask) {
    // The mask comes from a function passed in, so drive letters can be tested on any system. Bit
    // 0 stands for A, so bit 2 is C and bit 25 is Z.
    const RemoteFileManager windows([] { return (1u << 2) | (1u << 3) | (1u << 25); });  // C, D and Z
    EXPECT_EQ(windows.list_directory("drives").dump(),
              R"j({"current_path":"","parent_path":"","entries":[)j"
              R"j({"name":"Local Disk (C:)","path":"C:\\","is_dir":true,"size":0,"modified":0},)j"
              R"j({"name":"Local Disk (D:)","path":"D:\\","is_dir":true,"size":0,"modified":0},)j"
              R"j({"name":"Local Disk (Z:)","path":"Z:\\","is_dir":true,"size":0,"modified":0}]})j");
}

TEST_F(FileManagerTest, PathsAreMadeAbsoluteAndNormalWithTheirParents) {
    const fs::path base = tree_.path();
    dir("sub/deeper");
    struct Case {
        std::string requested;
        std::string current;
        std::string parent;
    };
    // The parent of "/" is "drives", which leads back to the top level listed above. In the fourth
    // case deeper/.. returns to sub, the next .. to the base, and sub/deeper is entered again.
    const std::vector<Case> cases = {
        {"/", "/", "drives"},
        {base.string(), base.string(), base.parent_path().string()},
        {(base / "sub").string() + "/", (base / "sub").string(), base.string()},
        {(base / "sub/./deeper/../../sub/deeper").string(), (base / "sub/deeper").string(), (base / "sub").string()},
        {(base / "sub//deeper").string(), (base / "sub/deeper").string(), (base / "sub").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        const Json listing = files_.list_directory(c.requested);
        // Stops on an error result, whose current path could otherwise match and hide the failure.
        ASSERT_FALSE(listing.contains("error")) << listing.dump();
        EXPECT_EQ(listing["current_path"], c.current);
        EXPECT_EQ(listing["parent_path"], c.parent);
    }

    // A relative path is taken from the working directory.
    const fs::path before = fs::current_path();
    fs::current_path(base);
    const Json relative = files_.list_directory("sub/deeper/..");
    fs::current_path(before);
    EXPECT_EQ(relative["current_path"], (base / "sub").string());
    EXPECT_EQ(names_in(relative), (std::vector<std::string>{"deeper"}));
}

TEST_F(FileManagerTest, EntriesCarryTheirPathSizeAndWholeSecondTimes) {
    const fs::path base = dir("d");
    write_file(base / "seven.bin", "1234567");
    dir("d/inner");
    // Sets the time explicitly, so the check further down does not depend on how the file was
    // written.
    fs::last_write_time(base / "seven.bin", fs::file_time_type::clock::now());
    const Json listing = files_.list_directory(base.string());
    // The two entries are taken by index below, so a wrong count has to stop the test here.
    ASSERT_EQ(listing["entries"].size(), 2u);
    // The directory comes first although it was created second.
    const Json& inner = listing["entries"][0];
    const Json& file = listing["entries"][1];
    EXPECT_EQ(inner["name"], "inner");
    EXPECT_EQ(inner["path"], (base / "inner").string());
    EXPECT_EQ(inner["is_dir"], true);
    // Directories report 0, whatever size the file system gives them.
    EXPECT_EQ(inner["size"], 0);
    EXPECT_EQ(file["path"], (base / "seven.bin").string());
    EXPECT_EQ(file["is_dir"], false);
    EXPECT_EQ(file["size"], 7);
    ASSERT_TRUE(file["modified"].is_number_integer());
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    // Five seconds of slack cover the cut to whole seconds and a slow run.
    EXPECT_NEAR(file["modified"].get<double>(), static_cast<double>(now), 5.0);
    std::vector<std::string> members;
    // The order is that of the listing's text and not alphabetical, so the JSON type has to keep
    // members as they were inserted.
    for (const auto& [key, value] : file.items()) members.push_back(key);
    EXPECT_EQ(members, (std::vector<std::string>{"name", "path", "is_dir", "size", "modified"}));
}

TEST_F(FileManagerTest, DirectoriesComeFirstThenNamesByUnicodeLowerCase) {
    const fs::path base = dir("sorted");
    // The files are created out of order. Some literals are split, as in "\xA4" "b", because a hex
    // escape takes as many hex digits as follow and would swallow the b.
    for (const char* name : {"b", "A", "c", "_", "zeta", "\xC3\x84rger" /* Ärger */, "\xC3\xA4" "b" /* äb */,
                             "\xCE\xA9" /* Ω */, "\xCF\x80" /* π */}) {
        write_file(base / name, "x");
    }
    dir("sorted/Z");
    dir("sorted/a_dir");
    // Lower-casing decides several places: "_" (U+005F) precedes "a" (U+0061) but would follow a
    // capital "A". "äb" precedes "Ärger" because both start with U+00E4 once lowered, and π
    // (U+03C0) precedes ω (U+03C9). The two directories are sorted among themselves in the same
    // way.
    EXPECT_EQ(names_in(files_.list_directory(base.string())),
              (std::vector<std::string>{"a_dir", "Z", "_", "A", "b", "c", "zeta", "\xC3\xA4" "b", "\xC3\x84rger",
                                        "\xCF\x80", "\xCE\xA9"}));
}

TEST_F(FileManagerTest, NamesEqualWhenLowerCasedKeepTheSystemsOrder) {
    const fs::path base = dir("ties");
    for (const char* name : {"README", "Readme", "readme", "rEADME", "b"}) write_file(base / name, "x");
    // "b" sorts before "readme", so it goes first, and the loop adds the four tied names as the
    // system returns them.
    std::vector<std::string> system_order = {"b"};
    // The directory does not change between the two readings, so this order is the one the listing
    // started from. A sort that is not stable could mix the ties.
    for (const auto& entry : fs::directory_iterator(base)) {
        if (entry.path().filename() != "b") system_order.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names_in(files_.list_directory(base.string())), system_order);
}

TEST_F(FileManagerTest, ErrorResultsNameThePathAndItsParent) {
    const fs::path base = tree_.path();
    write_file(base / "notes.txt", "x");
    struct Case {
        std::string requested;
        std::string expected;
    };
    const std::string b = base.string();
    // The path is normalised as text before it is looked up: missing/.. disappears although
    // "missing" does not exist, and the message names the shortened path. A path below a plain
    // file counts as nonexistent, not as a wrong type. The NUL case needs the explicit length 8,
    // as the string would otherwise end at the NUL.
    const std::vector<Case> cases = {
        {b + "/missing/../nowhere",
         R"({"error":"Path ')" + b + R"(/nowhere' does not exist.","current_path":")" + b + R"(/nowhere","parent_path":")" + b +
             R"(","entries":[]})"},
        {b + "/notes.txt",
         R"({"error":"Path ')" + b + R"(/notes.txt' is not a directory.","current_path":")" + b +
             R"(/notes.txt","parent_path":")" + b + R"(","entries":[]})"},
        {b + "/notes.txt/inside",
         R"({"error":"Path ')" + b + R"(/notes.txt/inside' does not exist.","current_path":")" + b +
             R"(/notes.txt/inside","parent_path":")" + b + R"(/notes.txt","entries":[]})"},
        {std::string("/tmp/a\0b", 8), R"({"error":"Path must not contain a NUL character.","current_path":"","parent_path":"","entries":[]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        EXPECT_EQ(files_.list_directory(c.requested).dump(), c.expected);
    }
    // JSON null is not among these, because it asks for the drives. The other types that are not
    // text are refused without being converted: 7 does not become "7".
    for (const Json& odd : {Json(7), Json(true), Json::array({"/"}), Json::object()}) {
        EXPECT_EQ(files_.list_directory(odd).dump(),
                  R"({"error":"Path must be text.","current_path":"","parent_path":"","entries":[]})")
            << odd.dump();
    }
}

TEST_F(FileManagerTest, ADirectoryWithoutReadPermissionIsAccessDenied) {
    const fs::path locked = dir("locked");
    write_file(locked / "secret", "x");
    // Nobody gets the read bit, not even the owner, so the test also holds without root. The
    // execute bits remain, so the directory can be entered but its names cannot be read.
    fs::permissions(locked, fs::perms::owner_write | fs::perms::owner_exec | fs::perms::others_exec);
    Json listing;
    {
        // The inner scope ends the reduced access right after the listing, before the result is
        // checked and the tree removed.
        const FileAccessAsNobody nobody;
        listing = files_.list_directory(locked.string());
    }
    EXPECT_EQ(listing.dump(), R"({"error":"Access Denied: Permission error reading directory.","current_path":")" +
                                  locked.string() + R"(","parent_path":")" + tree_.path().string() +
                                  R"(","entries":[]})");
}

TEST_F(FileManagerTest, SymbolicLinksAreListedAsThemselves) {
    const fs::path base = dir("links");
    dir("links/real_dir");
    write_file(base / "real_file", "0123456789");
    fs::create_directory_symlink(base / "real_dir", base / "dir_link");
    // The target is never created; a link that leads nowhere must still be listed.
    fs::create_symlink(base / "gone", base / "dangling");
    const Json listing = files_.list_directory(base.string());
    // A link to a directory is sorted among the files, because it is not followed.
    EXPECT_EQ(names_in(listing), (std::vector<std::string>{"real_dir", "dangling", "dir_link", "real_file"}));
    for (const auto& entry : listing["entries"]) {
        const std::string name = entry["name"];
        if (name == "real_dir") continue;
        EXPECT_EQ(entry["is_dir"], false) << name;
    }
    // A link's size is its own: the length of the path it holds.
    EXPECT_EQ(listing["entries"][2]["size"], (base / "real_dir").string().size());
    // Listing through the link shows the directory it names.
    EXPECT_EQ(files_.list_directory((base / "dir_link").string())["current_path"], (base / "dir_link").string());
}

TEST(UnicodeLowerTest, LowersEveryScriptCodePointByCodePoint) {
    struct Case {
        std::string text;
        // Code points and not UTF-8, because the result may hold lone surrogates, which valid
        // UTF-8 cannot express.
        std::u32string lower;
    };
    // One input code point may give two, as İ does, so the result can be longer than the name. A
    // byte that is not valid UTF-8 becomes 0xDC00 plus its value: 0xFF gives 0xDCFF, and the
    // cut-off 0xC3 at the end 0xDCC3. No valid name yields those values, so broken names stay
    // distinct.
    const std::vector<Case> cases = {
        {"ABC xyz_09", U"abc xyz_09"},
        {"\xC3\x84\xC3\x96\xC3\x9C\xC3\x9F", U"\u00E4\u00F6\u00FC\u00DF"},   // ÄÖÜß
        {"\xC4\xB0", U"i\u0307"},                                             // İ lowers to two code points
        {"\xD0\x96\xD0\xAF", U"\u0436\u044F"},                                // ЖЯ
        {"\xC7\x85", U"\u01C6"},                                              // ǅ
        {"\xE1\xBA\x9E", U"\u00DF"},                                          // ẞ
        {"\xF0\x90\x90\x80", U"\U00010428"},                                  // Deseret 𐐀
        {"\xE2\x84\xAA", U"k"},                                               // Kelvin sign
        {"a\xFF" "b\xC3", std::u32string{U'a', 0xDCFF, U'b', 0xDCC3}},         // bytes that are not UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(lower_case_code_points(c.text), c.lower);
    }
}

TEST_F(FileManagerTest, FilesAreReadInChunksOf64KiB) {
    struct Case {
        std::size_t size;
        std::vector<std::size_t> chunks;
    };
    // An empty file still gives one chunk, of zero bytes, so a receiver always gets a record that
    // tells it the file exists. 65537 is the first size that needs a second chunk, and an exact
    // multiple adds no empty one at the end.
    const std::vector<Case> cases = {
        {0, {0}},
        {1, {1}},
        {65536, {65536}},
        {65537, {65536, 1}},
        {3 * 65536, {65536, 65536, 65536}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        std::string original(c.size, '\0');
        // i * 7 alone repeats every 256 bytes, so all full chunks would be alike. Adding the chunk
        // number makes them differ: the first byte is 0 in chunk 0 and 1 in chunk 1, so swapped or
        // repeated chunks are noticed.
        for (std::size_t i = 0; i < c.size; ++i) original[i] = static_cast<char>(i * 7 + i / 65536);
        const fs::path path = tree_.path() / ("file" + std::to_string(c.size));
        write_file(path, original);
        FileChunkReader reader = files_.read_file_chunks(path.string());
        std::vector<std::size_t> sizes;
        std::string content;
        // The loop ends on an empty optional, which means the end of the file; errors come as
        // exceptions instead.
        while (std::optional<ChunkRecord> chunk = reader.next()) {
            // Checked before the size is added to the list, so the count so far is the index
            // expected, starting at 0.
            EXPECT_EQ(chunk->index, sizes.size());
            EXPECT_EQ(chunk->total, c.chunks.size());
            // size is that of the whole file, not of this chunk.
            EXPECT_EQ(chunk->size, c.size);
            sizes.push_back(chunk->bytes.size());
            content.append(chunk->bytes.begin(), chunk->bytes.end());
        }
        EXPECT_EQ(sizes, c.chunks);
        // EXPECT_TRUE keeps a failure from printing up to 196608 bytes of content.
        EXPECT_TRUE(content == original);
        EXPECT_FALSE(reader.next()) << "a finished reader stays finished";
    }
}

TEST_F(FileManagerTest, AMissingOrUnreadableFileFailsAtTheFirstChunk) {
    const fs::path missing = tree_.path() / "missing.bin";
    FileChunkReader reader = files_.read_file_chunks(missing.string());  // nothing is read yet
    try {
        // The error appears here and not when the reader was made, so callers have to guard the
        // first next() and not just the call that creates the reader.
        reader.next();
        ADD_FAILURE() << "a missing file was read";
    } catch (const FileAccessError& e) {
        EXPECT_STREQ(e.what(), ("No such file or directory: '" + missing.string() + "'").c_str());
    }
    // A directory exists, so this one cannot be caught by a test for existence alone.
    FileChunkReader directory = files_.read_file_chunks(tree_.path().string());
    EXPECT_THROW(directory.next(), FileAccessError);
    FileChunkReader empty = files_.read_file_chunks("");
    EXPECT_THROW(empty.next(), FileAccessError);
}

class UploadSetTest : public FileManagerTest {
protected:
    // The fixture does not create "up", so tests that upload without preparing it also rely on the
    // upload to make it.
    fs::path target_ = tree_.path() / "up" / "target.bin";
    UploadSet uploads_;
};

TEST_F(UploadSetTest, ChunksInOrderMakeTheFileOnlyAtTheLast) {
    write_file(target_, "old content");
    // Sets 0640, which differs from the usual mode of a new file, so the check at the end shows
    // that the mode was carried over.
    fs::permissions(target_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    uploads_.write_file_chunk(target_.string(), 0, bytes("one-"), false);
    uploads_.write_file_chunk(target_.string(), 1, bytes("two-"), false);
    EXPECT_EQ(read_file(target_), "old content") << "the target changes only when the upload is complete";
    // While the upload is running its data sits in a second file beside the target. The dot sorts
    // before "t", so that file is the first name.
    const auto during = testing::sorted_names_in(target_.parent_path());
    ASSERT_EQ(during.size(), 2u);
    EXPECT_TRUE(during[0].starts_with(".target.bin.upload-")) << during[0];
    // The last flag is what completes the upload: the temporary file takes the target's place, and
    // its name is gone from the directory afterwards.
    uploads_.write_file_chunk(target_.string(), 2, bytes("three"), true);
    EXPECT_EQ(read_file(target_), "one-two-three");
    EXPECT_EQ(testing::sorted_names_in(target_.parent_path()), (std::vector<std::string>{"target.bin"}));
    EXPECT_EQ(testing::mode_of(target_), 0640u) << "the replaced file keeps its permissions";
    EXPECT_EQ(uploads_.unfinished(), 0u);

    // A second upload to the same path replaces the file; one chunk may be the whole file.
    uploads_.write_file_chunk(target_.string(), 0, bytes("again"), true);
    EXPECT_EQ(read_file(target_), "again");
}

TEST_F(UploadSetTest, ARestartAtChunkZeroBeginsAFreshFile) {
    uploads_.write_file_chunk(target_.string(), 0, bytes("first try "), false);
    uploads_.write_file_chunk(target_.string(), 1, bytes("broken off"), false);
    // Chunk 0 is the one index accepted in the middle of an upload. It drops what was received
    // before, so neither "first try " nor "broken off" may appear in the result.
    uploads_.write_file_chunk(target_.string(), 0, bytes("second "), false);
    uploads_.write_file_chunk(target_.string(), 1, bytes("try"), true);
    EXPECT_EQ(read_file(target_), "second try");
    // The temporary file of the first attempt has to be gone too, not just the one that was
    // completed.
    EXPECT_EQ(testing::sorted_names_in(target_.parent_path()), (std::vector<std::string>{"target.bin"}));
}

TEST_F(UploadSetTest, AnUnfinishedUploadLeavesTheOldFileAndNoTemporaryFile) {
    write_file(target_, "precious");
    {
        // A set of its own in an inner scope stands for a connection that ends: its destructor has
        // to remove the temporary file.
        UploadSet connection_uploads;
        connection_uploads.write_file_chunk(target_.string(), 0, bytes("partial"), false);
        EXPECT_EQ(connection_uploads.unfinished(), 1u);
    }
    EXPECT_EQ(read_file(target_), "precious");
    EXPECT_EQ(testing::sorted_names_in(target_.parent_path()), (std::vector<std::string>{"target.bin"}));

    uploads_.write_file_chunk(target_.string(), 0, bytes("partial"), false);
    // Does the same clean-up without destroying the set, which stays usable.
    uploads_.abandon_all();
    EXPECT_EQ(testing::sorted_names_in(target_.parent_path()), (std::vector<std::string>{"target.bin"}));
    // The set has forgotten the upload, so chunk 1 has nothing to follow and is refused, although
    // it would have been next before the call.
    EXPECT_THROW(uploads_.write_file_chunk(target_.string(), 1, bytes("late"), true), FileAccessError);
    EXPECT_EQ(read_file(target_), "precious");
}

TEST_F(UploadSetTest, ChunksOutOfOrderAreRefusedAndDropTheUpload) {
    const std::string t = target_.string();
    struct Case {
        std::vector<std::uint64_t> sent;  // every chunk but the last is accepted
        std::string error;
    };
    // A repeated chunk is refused just like a skipped one. The last index is the largest 64-bit
    // value, which must be compared and printed in full and not wrap to a small number.
    const std::vector<Case> cases = {
        {{3}, "Chunk 3 of '" + t + "' came without chunk 0."},
        {{0, 2}, "Chunk 2 of '" + t + "' came where chunk 1 was expected."},
        {{0, 1, 1}, "Chunk 1 of '" + t + "' came where chunk 2 was expected."},
        {{0, 1, 18446744073709551615ull}, "Chunk 18446744073709551615 of '" + t + "' came where chunk 2 was expected."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        write_file(target_, "kept");
        // Writing i + 1 < size avoids subtracting from an unsigned size. For the case {3} the loop
        // sends nothing, so chunk 3 comes first.
        for (std::size_t i = 0; i + 1 < c.sent.size(); ++i) uploads_.write_file_chunk(t, c.sent[i], bytes("x"), false);
        try {
            // The refused chunk is marked as last, and even so the target must not be replaced.
            uploads_.write_file_chunk(t, c.sent.back(), bytes("y"), true);
            ADD_FAILURE() << "accepted";
        } catch (const FileAccessError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        EXPECT_EQ(read_file(target_), "kept");
        // The refusal ends the whole upload and not just the chunk, so a sender has to start again
        // at 0, as the next case does.
        EXPECT_EQ(uploads_.unfinished(), 0u);
        EXPECT_EQ(testing::sorted_names_in(target_.parent_path()), (std::vector<std::string>{"target.bin"}));
    }
}

TEST_F(UploadSetTest, UnwritableTargetsAreRefusedWithTheReason) {
    dir("up/a_directory");
    write_file(tree_.path() / "plain_file", "x");
    const fs::path locked = dir("locked");
    // Nobody may write here, so creating even the temporary file fails.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec);
    struct Case {
        fs::path target;
        std::string error;
        bool as_nobody = false;
    };
    // In the second case the parent is a plain file, so no directory can be made in its place. The
    // third needs the reduced access, since root could write there regardless of the mode.
    const std::vector<Case> cases = {
        {tree_.path() / "up/a_directory", "Is a directory: '" + (tree_.path() / "up/a_directory").string() + "'"},
        {tree_.path() / "plain_file/below", "Not a directory: '" + (tree_.path() / "plain_file/below").string() + "'"},
        {locked / "new.txt", "Permission denied: '" + (locked / "new.txt").string() + "'", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        try {
            // The optional lets the reduced access depend on the case. It lives inside the try
            // block, so it ends before the handler runs.
            std::optional<FileAccessAsNobody> nobody;
            if (c.as_nobody) nobody.emplace();
            uploads_.write_file_chunk(c.target.string(), 0, bytes("data"), true);
            ADD_FAILURE() << "written";
        } catch (const FileAccessError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        // An upload that fails on its first chunk must not go on using up one of the limited
        // places.
        EXPECT_EQ(uploads_.unfinished(), 0u);
    }
    EXPECT_THROW(uploads_.write_file_chunk("", 0, bytes("data"), true), FileAccessError);
    // The refused upload left no temporary file behind.
    EXPECT_EQ(testing::sorted_names_in(locked), std::vector<std::string>{});
}

TEST_F(UploadSetTest, MissingDirectoriesAreCreatedAndALinkIsWrittenThrough) {
    // Two levels are missing, so the upload has to create more than the direct parent.
    const fs::path deep = tree_.path() / "new/deeper/file.txt";
    uploads_.write_file_chunk(deep.string(), 0, bytes("made"), true);
    EXPECT_EQ(read_file(deep), "made");

    write_file(tree_.path() / "real.txt", "old");
    fs::create_symlink(tree_.path() / "real.txt", tree_.path() / "link.txt");
    // The data has to go to the file that the link names. Putting the finished file at the link's
    // own path would replace the link and leave real.txt with its old content.
    uploads_.write_file_chunk((tree_.path() / "link.txt").string(), 0, bytes("through"), true);
    EXPECT_TRUE(fs::is_symlink(tree_.path() / "link.txt"));
    EXPECT_EQ(read_file(tree_.path() / "real.txt"), "through");
}

TEST_F(UploadSetTest, UnfinishedUploadsOfAConnectionAreBounded) {
    // Chunk 0 without the last flag leaves each upload open, which fills the set to its limit.
    for (std::size_t i = 0; i < MAX_UNFINISHED_UPLOADS; ++i) {
        uploads_.write_file_chunk((tree_.path() / ("part" + std::to_string(i))).string(), 0, bytes("x"), false);
    }
    EXPECT_THROW(uploads_.write_file_chunk((tree_.path() / "one_more").string(), 0, bytes("x"), false), FileAccessError);
    // A restart of an upload in progress is no new upload, and a finished one frees its place.
    uploads_.write_file_chunk((tree_.path() / "part0").string(), 0, bytes("y"), true);
    uploads_.write_file_chunk((tree_.path() / "one_more").string(), 0, bytes("x"), true);
    EXPECT_EQ(read_file(tree_.path() / "one_more"), "x");
    // part0 is finished, and one_more took the free place and gave it back within one call, so one
    // fewer than the limit remain.
    EXPECT_EQ(uploads_.unfinished(), MAX_UNFINISHED_UPLOADS - 1);
}

}  // namespace
}  // namespace quillfen
