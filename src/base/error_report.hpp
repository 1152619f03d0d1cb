#pragma once

#include <functional>
#include <string_view>

namespace quillfen {

// Where a component that goes on after a failure puts its error lines, such as
// "[Config] Error saving config: disk full": one whole line at a time, without its line end.
// The component is given one when it is made; tests pass a recorder or a printer.
using ErrorReport = std::function<void(std::string_view line)>;

// Writes `line` and a line end to standard output, where the program's component errors go.
void print_to_standard_output(std::string_view line);

}  // namespace quillfen
