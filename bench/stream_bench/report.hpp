#pragma once

#include "stream_bench/scenarios.hpp"

#include <string>
#include <vector>

namespace quillfen::bench {

// Prints one run's figures, each target beside its figure with the x11vnc anchor in brackets and
// the number of samples it rests on. Answers the targets this run missed (none: all met or none
// apply).
std::vector<std::string> report(const RunFigures& run);

}  // namespace quillfen::bench
