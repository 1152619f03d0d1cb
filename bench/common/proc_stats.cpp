/*
 * Turns the text of /proc files into numbers: clock ticks become seconds and KiB become bytes.
 * Process and thread CPU times share one parser of stat lines, while memory and context switches
 * share a label search in status files. The CPU and switch figures are running totals, so a caller
 * measures an interval by subtracting two readings. A file that cannot be read or parsed gives
 * nullopt, or is left out where threads are gathered.
 */
#include "common/proc_stats.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace quillfen::bench {
namespace {

std::optional<std::string> read_text_file(const std::string& path) {
    std::ifstream file(path);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::optional<CpuTimes> cpu_times_of(const std::string& stat_path) {
    const auto stat = read_text_file(stat_path);
    if (!stat) return std::nullopt;
    // The command name in parentheses may hold spaces; the fields after it are fixed:
    // state is field 3, utime field 14 and stime field 15 (in clock ticks).
    const auto name_end = stat->rfind(')');
    if (name_end == std::string::npos) return std::nullopt;
    std::istringstream fields(stat->substr(name_end + 1));
    std::string skipped;
    // Skips the eleven fields 3 to 13, so the next two numbers read are utime and stime.
    for (int field = 3; field < 14; ++field) fields >> skipped;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    if (!(fields >> utime >> stime)) return std::nullopt;
    const auto ticks_per_second = static_cast<double>(sysconf(_SC_CLK_TCK));
    // At 100 ticks a second, for example, 250 ticks give 2.5 seconds.
    return CpuTimes{static_cast<double>(utime) / ticks_per_second, static_cast<double>(stime) / ticks_per_second};
}

// The number after `label` in a status file of /proc.
std::optional<std::uint64_t> status_number_in(const std::string& path, const std::string& label) {
    const auto status = read_text_file(path);
    if (!status) return std::nullopt;
    // The leading newline ties the label to the start of a line: without it
    // "voluntary_ctxt_switches:" would also match inside "nonvoluntary_ctxt_switches:". A label on
    // the file's very first line is therefore not found.
    const auto at = status->find("\n" + label);
    if (at == std::string::npos) return std::nullopt;
    std::istringstream line(status->substr(at + 1 + label.size()));
    std::uint64_t value = 0;
    if (!(line >> value)) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> status_number(pid_t pid, const std::string& label) {
    return status_number_in("/proc/" + std::to_string(pid) + "/status", label);
}

}  // namespace

std::optional<CpuTimes> process_cpu_times(pid_t pid) { return cpu_times_of("/proc/" + std::to_string(pid) + "/stat"); }

std::map<pid_t, double> thread_cpu_seconds() {
    std::map<pid_t, double> threads;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const auto tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
        // A thread may end between the listing and this read; it is then missing from the map.
        if (const auto times = cpu_times_of(entry.path() / "stat")) threads[tid] = times->user_seconds + times->system_seconds;
    }
    return threads;
}

std::optional<double> machine_busy_seconds() {
    std::ifstream file("/proc/stat");
    std::string label;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
    // The first line of /proc/stat sums all CPUs and is labelled plain "cpu". Idle and iowait are
    // read only to reach the fields behind them.
    if (!(file >> label >> user >> nice >> system >> idle >> iowait >> irq >> softirq) || label != "cpu") {
        return std::nullopt;
    }
    return static_cast<double>(user + nice + system + irq + softirq) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::optional<std::uint64_t> process_rss_bytes(pid_t pid) {
    const auto kib = status_number(pid, "VmRSS:");
    // The kernel reports VmRSS in units of 1024 bytes.
    return kib ? std::optional(*kib * 1024) : std::nullopt;
}

std::optional<std::uint64_t> process_voluntary_switches(pid_t pid) {
    // Stays empty until one thread's count is read, so a process that cannot be read gives nullopt
    // and not 0.
    std::optional<std::uint64_t> total;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        if (const auto switches = status_number_in(entry.path() / "status", "voluntary_ctxt_switches:")) {
            total = total.value_or(0) + *switches;
        }
    }
    return total;
}

}  // namespace quillfen::bench
