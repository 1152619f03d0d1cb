#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace quillfen::bench {

// CPU time (user + system) the process has used so far, from /proc/PID/stat.
std::optional<double> process_cpu_seconds(pid_t pid);

// Resident memory (VmRSS) of the process, from /proc/PID/status.
std::optional<std::uint64_t> process_rss_bytes(pid_t pid);

}  // namespace quillfen::bench
