/*
 * Reads CPU time and resident memory from the text files in Linux's /proc, for one process or the
 * whole machine. Clock ticks are divided by the system's tick rate, so CPU figures come out in
 * seconds. They are running totals, so the use during a window is the difference between two
 * readings. A file that cannot be opened or parsed gives an empty result, not zero.
 */
#include "proc_stats.hpp"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace quillfen::bench {
namespace {

std::optional<std::string> read_proc_file(pid_t pid, const char* name) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/" + name);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<CpuTimes> process_cpu_times(pid_t pid) {
    const auto stat = read_proc_file(pid, "stat");
    if (!stat) return std::nullopt;
    // The command name in parentheses may hold spaces; the fields after it are fixed:
    // state is field 3, utime field 14 and stime field 15 (in clock ticks).
    const auto name_end = stat->rfind(')');
    if (name_end == std::string::npos) return std::nullopt;
    std::istringstream fields(stat->substr(name_end + 1));
    std::string skipped;
    // Eleven reads skip fields 3 to 13 and leave utime next.
    for (int field = 3; field < 14; ++field) fields >> skipped;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    if (!(fields >> utime >> stime)) return std::nullopt;
    const auto ticks_per_second = static_cast<double>(sysconf(_SC_CLK_TCK));
    return CpuTimes{static_cast<double>(utime) / ticks_per_second, static_cast<double>(stime) / ticks_per_second};
}

std::optional<double> machine_busy_seconds() {
    std::ifstream file("/proc/stat");
    std::string label;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
    if (!(file >> label >> user >> nice >> system >> idle >> iowait >> irq >> softirq) || label != "cpu") {
        return std::nullopt;
    }
    // Idle and iowait are read only to reach the columns after them. The total covers every CPU:
    // two busy ones add 10 seconds in 5.
    return static_cast<double>(user + nice + system + irq + softirq) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::optional<std::uint64_t> process_rss_bytes(pid_t pid) {
    const auto status = read_proc_file(pid, "status");
    if (!status) return std::nullopt;
    const auto at = status->find("VmRSS:");
    if (at == std::string::npos) return std::nullopt;
    // Six is the length of "VmRSS:".
    std::istringstream line(status->substr(at + 6));
    std::uint64_t kib = 0;
    if (!(line >> kib)) return std::nullopt;
    return kib * 1024;
}

}  // namespace quillfen::bench
