#include "base/error_report.hpp"

#include <iostream>

namespace quillfen {

void print_to_standard_output(std::string_view line) { std::cout << line << std::endl; }

}  // namespace quillfen
