// Where the program finds its pages: an install, pages beside the program, a build tree inside
// the sources, a build tree elsewhere.
#include "app/base_dir.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace quillfen {
namespace {

// Each case lays out a directory tree, runs the search from an executable's path and compares the
// directory found.
TEST(BaseDirTest, TheFirstLayoutThatHoldsTheControlPageWins) {
    struct Case {
        const char* name;
        std::vector<const char*> page_dirs;  // below the temporary root
        const char* executable;
        const char* source_dir;  // "" for none
        const char* expected;    // "" for none found
    };
    // In the third case the pages lie four levels above the program's directory and no source
    // directory is given, so the search has to climb. The fifth case has two candidates and pins
    // their order.
    const Case cases[] = {
        {"install", {"usr/share/quillfen"}, "usr/bin/quillfen", "", "usr/share/quillfen"},
        {"beside the program", {"app"}, "app/quillfen.exe", "", "app"},
        {"build tree inside the sources", {"checkout"}, "checkout/build/asan/src/app/quillfen", "", "checkout"},
        {"build tree elsewhere", {"checkout"}, "out/src/app/quillfen", "checkout", "checkout"},
        {"an install before the sources it came from", {"usr/share/quillfen", "checkout"}, "usr/bin/quillfen",
         "checkout", "usr/share/quillfen"},
        {"no pages anywhere", {}, "usr/bin/quillfen", "checkout", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case keeps the pages of one layout from being found in the next.
        testing::TempDir root;
        for (const char* dir : c.page_dirs) {
            testing::write_file(root.path() / dir / "src/ui/templates/index.html", "<html></html>");
        }
        testing::write_file(root.path() / c.executable, "");
        // An empty string becomes an empty path rather than the root itself.
        const auto source_dir = *c.source_dir ? root.path() / c.source_dir : std::filesystem::path();
        const auto found = find_base_dir(root.path() / c.executable, source_dir);
        if (*c.expected) {
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(*found, (root.path() / c.expected).lexically_normal());
        } else {
            // The streamed value is evaluated just when the check fails, which is when `found`
            // holds something.
            EXPECT_FALSE(found.has_value()) << *found;
        }
    }
}

// The page's path exists here but is a directory, so a bare existence test would wrongly accept
// it.
TEST(BaseDirTest, ADirectoryNamedLikeThePageIsNotThePage) {
    testing::TempDir root;
    std::filesystem::create_directories(root.path() / "app/src/ui/templates/index.html");
    EXPECT_FALSE(find_base_dir(root.path() / "app/quillfen", {}).has_value());
}

}  // namespace
}  // namespace quillfen
