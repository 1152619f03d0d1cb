#pragma once

#include <filesystem>
#include <optional>

namespace quillfen {

// The directory below which the program's pages lie (src/ui/templates and src/ui/static), for
// the program at `executable`. The first of these that holds the control page wins:
//   <bin>/../share/quillfen   an install (`cmake --install` puts the program in bin/),
//   <bin>                     the pages beside the program (a packaged .exe),
//   each parent of <bin>      a build tree inside the source tree,
//   `source_dir`              a build tree elsewhere (the sources it was built from).
// nullopt when none does.
std::optional<std::filesystem::path> find_base_dir(const std::filesystem::path& executable,
                                                   const std::filesystem::path& source_dir);

}  // namespace quillfen
