/*
 * Checks directory listings from RemoteFileManager on real Windows paths. The manager takes a
 * drive mask reader, and the special path "drives" lists the drive roots as the level above them.
 * The tests compare the JSON it returns with what the system reports, with fixed paths on C:, and
 * with a small tree built for the purpose.
 */
#include "core/file_manager/remote_file_manager.hpp"
#include "platform/logical_drives.hpp"

#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <windows.h>

namespace quillfen {
namespace {

TEST(WindowsFileManager, DrivesAreTheSystemsDriveLettersWithCFirstAmongThem) {
    const RemoteFileManager files(logical_drive_mask_reader());
    const Json listing = files.list_directory("drives");
    EXPECT_EQ(listing["current_path"], "");
    EXPECT_EQ(listing["parent_path"], "");
    const DWORD mask = GetLogicalDrives();
    std::vector<std::string> expected;
    // Bit 0 of the mask is A, bit 1 is B and so on: a mask of 0xC has bits 2 and 3 set and gives
    // "C:\" and "D:\".
    for (int letter = 0; letter < 26; ++letter) {
        if (mask & (1u << letter)) expected.push_back(std::string(1, static_cast<char>('A' + letter)) + ":\\");
    }
    std::vector<std::string> paths;
    for (const Json& entry : listing["entries"]) paths.push_back(entry["path"]);
    EXPECT_EQ(paths, expected);
    ASSERT_NE(std::find(paths.begin(), paths.end(), "C:\\"), paths.end());
    // paths was filled in the order of the entries, so a position in it is also the index of the
    // matching entry.
    const Json c = listing["entries"][std::find(paths.begin(), paths.end(), "C:\\") - paths.begin()];
    // Comparing the dumped text pins the order of the keys as well as their values. The doubled
    // backslash is JSON escaping for a single one.
    EXPECT_EQ(c.dump(), R"j({"name":"Local Disk (C:)","path":"C:\\","is_dir":true,"size":0,"modified":0})j");
}

TEST(WindowsFileManager, ADriveRootsParentIsDrivesAndAFoldersParentIsItsDrive) {
    const RemoteFileManager files(logical_drive_mask_reader());
    struct Case {
        std::string path, current, parent;
    };
    // A forward slash and dot segments must come back in normalized backslash form, as in
    // C:\windows\..\windows\. giving C:\windows.
    for (const Case& c : {Case{"C:\\", "C:\\", "drives"}, Case{"C:/", "C:\\", "drives"},
                          Case{"C:\\windows", "C:\\windows", "C:\\"}, Case{"C:\\windows\\..\\windows\\.", "C:\\windows", "C:\\"}}) {
        SCOPED_TRACE(c.path);
        const Json listing = files.list_directory(c.path);
        EXPECT_FALSE(listing.contains("error")) << listing.dump();
        EXPECT_EQ(listing["current_path"], c.current);
        EXPECT_EQ(listing["parent_path"], c.parent);
    }
    // Neither folder is expected to exist, yet the parent is still given, so a viewer has
    // somewhere to go back to.
    const Json missing = files.list_directory("C:\\no such folder\\inside");
    EXPECT_EQ(missing["error"], "Path 'C:\\no such folder\\inside' does not exist.");
    EXPECT_EQ(missing["parent_path"], "C:\\no such folder");
}

TEST(WindowsFileManager, EntriesCarryBackslashPathsSizesAndTheFolderFirstOrder) {
    testing::TempDir tree;
    testing::write_file(tree.path() / "b", "bb");
    testing::write_file(tree.path() / "A", "a");
    testing::write_file(tree.path() / "c", "");
    std::filesystem::create_directory(tree.path() / "Z");
    const Json listing = RemoteFileManager(logical_drive_mask_reader()).list_directory(tree.path().string());
    std::vector<std::string> names;
    for (const Json& entry : listing["entries"]) names.push_back(entry["name"]);
    // By name alone Z would not come first; it leads because it is a folder. The indexes used
    // below rely on this order: 0 is Z, 1 is A, 2 is b.
    EXPECT_EQ(names, (std::vector<std::string>{"Z", "A", "b", "c"}));
    EXPECT_EQ(listing["entries"][1]["path"], tree.path().string() + "\\A");
    EXPECT_EQ(listing["entries"][2]["size"], 2);
    EXPECT_EQ(listing["entries"][0]["is_dir"], true);
    // As Unix seconds the bound lies in 2020, which a file written just now must pass. The zero
    // that drive entries carry would fail.
    EXPECT_GT(listing["entries"][1]["modified"].get<std::int64_t>(), 1'600'000'000);
}

}  // namespace
}  // namespace quillfen
