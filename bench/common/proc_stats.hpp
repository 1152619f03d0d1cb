#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>

namespace quillfen::bench {

struct CpuTimes {
    double user_seconds = 0;
    double system_seconds = 0;
};

// CPU time the process has used so far, from /proc/PID/stat.
std::optional<CpuTimes> process_cpu_times(pid_t pid);

// CPU seconds each thread of this process has used so far, by thread id, from /proc/self/task.
std::map<pid_t, double> thread_cpu_seconds();

// CPU time all processes together have used so far (every CPU, idle and I/O wait left out), from /proc/stat.
std::optional<double> machine_busy_seconds();

// Resident memory (VmRSS) of the process, from /proc/PID/status.
std::optional<std::uint64_t> process_rss_bytes(pid_t pid);

// How often the process's threads have gone to sleep waiting (voluntary context switches, all
// threads together, from /proc/PID/task/*/status): for event loops, their wake-ups.
std::optional<std::uint64_t> process_voluntary_switches(pid_t pid);

}  // namespace quillfen::bench
