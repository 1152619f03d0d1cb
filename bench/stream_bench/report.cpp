/*
 * Turns one run's figures into a table on stdout and a list of the targets it missed. report
 * derives rates from the measuring window, then picks by scenario and link whether a figure is
 * held to a target or only shown. Each row goes through Table, whose target call both prints the
 * row and, on a miss, adds a line to the list that report returns. Figures are compared unrounded,
 * while the printed text is rounded.
 */
#include "stream_bench/report.hpp"

#include "common/sample_stats.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <optional>

namespace quillfen::bench {

namespace {

// Sizes in decimal units, as link rates are given.
constexpr double kKB = 1000;
constexpr double kMB = 1000 * 1000;

// Each bound is inclusive: a figure equal to its target meets it.
constexpr double kTargetGlyphMs = 35;
constexpr double kTargetTypingKBps = 2;
constexpr double kTargetScrollingKBps = 200;
constexpr double kTargetScrollingRate = 25;
constexpr double kTargetRegionKBps = 600;
constexpr double kTargetRegionRate = 30;
constexpr double kTargetWholeMBps = 2.2;
// A share of one core, multiplied by 100 for print: 0.20 shows as 20%.
constexpr double kTargetWholeCpu = 0.20;
constexpr double kTargetSlowLinkInputMedianMs = 250;
constexpr double kTargetSlowLinkInputMaxMs = 600;
constexpr double kTargetSlowLinkAgeMs = 400;
constexpr double kTargetFastLinkInputMedianMs = 80;
constexpr double kTargetRestMs = 1000;

// Text beyond 255 characters is cut off. The arguments are not converted to fit the pattern, so
// callers must match it exactly: a std::string goes in as c_str(), a 64-bit count is cast to
// unsigned long long for %llu.
std::string format(const char* pattern, ...) {
    char text[256];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

// Answers 0 for no values, which would pass an upper bound; a caller that holds the result to a
// target has to check for samples itself.
double largest(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// Holds only a reference to the list of misses, so the list must outlive the table.
class Table {
public:
    explicit Table(std::vector<std::string>& missed) : missed_(missed) {}

    // Prints the target and anchor columns blank but at full width, so the samples stay in line
    // with those of target rows.
    void info(const std::string& figure, const std::string& value, const std::string& samples = "") {
        std::printf("  %-38s %16s   %-20s %-26s %s\n", figure.c_str(), value.c_str(), "", "", samples.c_str());
    }
    // `met` decides both the MISSED mark and the entry in the list. Typing at 2.4 KB/s, for
    // example, adds "bytes received 2.4 KB/s (target <= 2 KB/s)".
    void target(const std::string& figure, const std::string& value, bool met, const std::string& target,
                const std::string& anchor, const std::string& samples) {
        std::printf("  %-38s %16s   %-20s %-26s %s%s\n", figure.c_str(), value.c_str(), target.c_str(),
                    ("[" + anchor + "]").c_str(), samples.c_str(), met ? "" : "   MISSED");
        if (!met) missed_.push_back(figure + " " + value + " (target " + target + ")");
    }

private:
    std::vector<std::string>& missed_;
};

// %zu takes a std::size_t, which is why callers cast their int counts first.
std::string samples(std::size_t count, const char* what) { return format("%zu %s", count, what); }

}  // namespace

std::vector<std::string> report(const RunFigures& run) {
    std::vector<std::string> missed;
    Table table(missed);
    const StreamWindow& s = run.stream;
    // Most targets hold only without a shaped link, where the pace is not set by the link's rate;
    // the whole-screen input and age targets further down are chosen by link rate instead.
    const bool unshaped = !run.link.shaped();
    const std::string scenario(name_of(run.scenario));
    // 15,000 bytes in 10 s give 1.5 KB/s. The window must be longer than zero, since this and the
    // rate below divide by its seconds.
    const double kbps = static_cast<double>(s.bytes) / s.seconds / kKB;
    const double rate = s.pictures() / s.seconds;
    const std::string pictures = samples(static_cast<std::size_t>(s.pictures()), "pictures");

    std::printf("[%s over %s] %.1f s window: %d SCREEN_UPDATEs, %d SCREEN_FRAMEs\n", scenario.c_str(), run.link.name.c_str(),
                s.seconds, s.updates, s.frames);
    // A broken stream counts as a miss in every scenario and on every link. The report still goes
    // on with what was measured, and the reason stands in the samples column.
    if (!run.viewer_failure.empty()) {
        table.target("viewer's stream", "broken", false, "intact", "", run.viewer_failure);
    }

    table.info("round trip (PING), median", format("%.1f ms", median(run.ping_ms)), samples(run.ping_ms.size(), "pings"));

    // Bytes and pace, with the targets of the scenarios that have one.
    const std::string kbps_text = format("%.1f KB/s", kbps);
    // The unrounded figure decides: 2.04 KB/s prints as 2.0 KB/s and still misses a target of 2.
    // Idle and glyph runs, and all runs over a shaped link, fall through to the row without a
    // target.
    if (unshaped && run.scenario == Scenario::typing) {
        table.target("bytes received", kbps_text, kbps <= kTargetTypingKBps, format("<= %.0f KB/s", kTargetTypingKBps), "0.7 KB/s", pictures);
    } else if (unshaped && run.scenario == Scenario::scrolling) {
        table.target("bytes received", kbps_text, kbps <= kTargetScrollingKBps, format("<= %.0f KB/s", kTargetScrollingKBps), "211 KB/s", pictures);
    } else if (unshaped && run.scenario == Scenario::region) {
        table.target("bytes received", kbps_text, kbps <= kTargetRegionKBps, format("<= %.0f KB/s", kTargetRegionKBps), "812 KB/s", pictures);
    } else if (unshaped && run.scenario == Scenario::whole_screen) {
        // Back to bytes, then to megabytes: 2150 KB/s becomes 2.15 MB/s, within the target of 2.2.
        const double mbps = kbps * kKB / kMB;
        table.target("bytes received", format("%.2f MB/s", mbps), mbps <= kTargetWholeMBps, format("<= %.1f MB/s", kTargetWholeMBps),
                     "today 2.2 MB/s at 30 fps", pictures);
    } else {
        table.info("bytes received", kbps_text, pictures);
    }
    const std::string rate_text = format("%.1f /s", rate);
    // The window's two ends may each cut off one update that was on its way.
    auto rate_met = [&](double target) { return s.pictures() + 1 >= target * s.seconds; };
    // The printed rate leaves out the one picture that rate_met allows for. At 25 a second over 10
    // s, 249 pictures print as 24.9 /s and pass, since 249 + 1 reaches 250; 248 miss.
    if (unshaped && run.scenario == Scenario::scrolling) {
        table.target("updates drawn", rate_text, rate_met(kTargetScrollingRate), format(">= %.0f /s", kTargetScrollingRate), "38/s", pictures);
    } else if (unshaped && run.scenario == Scenario::region) {
        table.target("updates drawn", rate_text, rate_met(kTargetRegionRate), format(">= %.0f /s", kTargetRegionRate), "44/s", pictures);
    } else {
        table.info("updates drawn", rate_text, pictures);
    }
    const std::string cpu_text = format("%.0f%% of a core", run.host_cpu_share * 100);
    if (unshaped && run.scenario == Scenario::whole_screen) {
        // CPU time has no sample count, so the window's length stands in that column.
        table.target("host CPU (with its relay)", cpu_text, run.host_cpu_share <= kTargetWholeCpu, format("<= %.0f%%", kTargetWholeCpu * 100),
                     "today 20%", format("%.1f s", s.seconds));
    } else {
        table.info("host CPU (with its relay)", cpu_text, format("%.1f s", s.seconds));
    }

    // Input to visible.
    if (run.inputs_sent > 0) {
        const auto& ms = run.input_to_visible_ms;
        // Only inputs that were seen have an entry in `ms`, so a shorter list means some never
        // showed.
        const bool all_seen = ms.size() == static_cast<std::size_t>(run.inputs_sent);
        // Taken over the seen inputs alone; those never seen show in the count and in the maximum.
        const double median_ms = median(ms);
        // An input never seen is as late as can be.
        const double max_ms = all_seen ? largest(ms) : std::numeric_limits<double>::infinity();
        const std::string seen_text = format("%zu/%d", ms.size(), run.inputs_sent);
        const std::string timed = samples(ms.size(), "inputs");
        if (unshaped && run.scenario == Scenario::glyph) {
            table.target("glyphs seen", seen_text, all_seen, "every one", "30/30", timed);
            // The check for samples keeps a run in which no glyph was seen from meeting the target
            // on an empty list.
            table.target("input to visible, median", format("%.1f ms", median_ms), !ms.empty() && median_ms <= kTargetGlyphMs,
                         format("<= %.0f ms", kTargetGlyphMs), "35 ms", timed);
        } else if (run.scenario == Scenario::whole_screen && run.link.megabits_per_second == 10) {
            // This branch and the next match the link's rate exactly, 10 and then 50 Mbit/s; at
            // other rates the whole-screen figures are shown without targets.
            table.info("inputs seen", seen_text, timed);
            table.target("input to visible, median", format("%.0f ms", median_ms), !ms.empty() && median_ms <= kTargetSlowLinkInputMedianMs,
                         format("<= %.0f ms", kTargetSlowLinkInputMedianMs), "371 ms; today about 8 s", timed);
            // With 29 of 30 inputs seen the maximum is infinite, so the row prints "inf ms" and
            // misses however quick the 29 were.
            table.target("input to visible, max", format("%.0f ms", max_ms), max_ms <= kTargetSlowLinkInputMaxMs,
                         format("<= %.0f ms", kTargetSlowLinkInputMaxMs), "528 ms", timed);
        } else if (run.scenario == Scenario::whole_screen && run.link.megabits_per_second == 50) {
            table.info("inputs seen", seen_text, timed);
            table.target("input to visible, median", format("%.0f ms", median_ms), !ms.empty() && median_ms <= kTargetFastLinkInputMedianMs,
                         format("<= %.0f ms", kTargetFastLinkInputMedianMs), "136 ms", timed);
            table.info("input to visible, max", format("%.0f ms", max_ms), timed);
        } else {
            table.info("inputs seen", seen_text, timed);
            table.info("input to visible, median", format("%.1f ms", median_ms), timed);
            table.info("input to visible, max", format("%.1f ms", max_ms), timed);
        }
    }

    // How old the pictures were when drawn.
    const double age_max = largest(s.frame_age_ms);
    // age_max is 0 when no picture came, so the target also asks for at least one sample.
    if (run.scenario == Scenario::whole_screen && run.link.megabits_per_second == 10) {
        table.target("frame age, max", format("%.0f ms", age_max), !s.frame_age_ms.empty() && age_max <= kTargetSlowLinkAgeMs,
                     format("<= %.0f ms", kTargetSlowLinkAgeMs), "today about 8 s", pictures);
    } else {
        table.info("frame age, max", format("%.0f ms", age_max), pictures);
    }
    table.info("frame age, median / p95", format("%.0f / %.0f ms", median(s.frame_age_ms), percentile(s.frame_age_ms, 0.95)), pictures);

    // At rest: every run's picture ends pixel-exact; within the target on loopback, where the time
    // is the host's. Over a shaped link a whole photo-like screen sent exactly takes longer to
    // carry (2 MB at 10 Mbit/s: 1.7 s), so there the time is shown without a target.
    const std::string rest_text = run.exact_after_ms
                                      ? format("%.0f ms", *run.exact_after_ms)
                                      : (run.rest_difference.same_size ? format("never (%llu px off by up to %d)",
                                                                                static_cast<unsigned long long>(run.rest_difference.differing_pixels),
                                                                                run.rest_difference.largest_channel_difference)
                                                                       : std::string("never (size differs)"));
    if (unshaped) {
        // An empty exact_after_ms means the picture never matched while watched, and is a miss; it
        // is tested first because only a held value may be read. 850 ms passes, 1400 ms misses
        // though it is printed. The "3 s watched" text is fixed and has to be kept in step with
        // kRestWatch in scenarios.cpp.
        table.target("pixel-exact at rest after", rest_text, run.exact_after_ms && *run.exact_after_ms <= kTargetRestMs,
                     format("<= %.0f ms", kTargetRestMs), "", "3 s watched");
    } else {
        table.info("pixel-exact at rest after", rest_text, "3 s watched");
    }
    // A second window, opened after the scenario's changes stopped, so these bytes are apart from
    // those in `s`. It ends once the picture is exact or the watch is over.
    const StreamWindow& rest = run.rest_stream;
    table.info("sent meanwhile: KB JPEG / PNG / WebP",
               format("%.0f / %.0f / %.0f", rest.shape_totals.image_bytes_by_format[0] / kKB, rest.shape_totals.image_bytes_by_format[1] / kKB,
                      rest.shape_totals.image_bytes_by_format[2] / kKB),
               format("%d updates, %d frames in %.1f s", rest.updates, rest.frames, rest.seconds));

    // What the updates were made of: for tuning the host.
    table.info("bytes per picture, median / p95 / max",
               format("%.1f / %.1f / %.1f KB", median(s.message_bytes) / kKB, percentile(s.message_bytes, 0.95) / kKB, largest(s.message_bytes) / kKB),
               pictures);
    table.info("longest gap between pictures", format("%.0f ms", s.longest_gap_ms), pictures);
    table.info("viewer's draw, median / max", format("%.1f / %.1f ms", median(s.draw_ms), largest(s.draw_ms)), pictures);
    // Frames carry no rects, so a run that got only frames skips these rows; the guard also keeps
    // the division by s.updates below from being one by zero.
    if (s.updates > 0) {
        const UpdateShape& t = s.shape_totals;
        table.info("rects per update, median / max", format("%.1f / %.0f", median(s.rects), largest(s.rects)),
                   samples(static_cast<std::size_t>(s.updates), "updates"));
        // The arrays are indexed in the label's order: 0 JPEG, 1 PNG, 2 WebP, 3 copy, 4 palette. A
        // change to that order has to be made in each row that reads them.
        table.info("rects JPEG / PNG / WebP / copy / palette",
                   format("%d / %d / %d / %d / %d", t.rects_by_format[0], t.rects_by_format[1], t.rects_by_format[2], t.rects_by_format[3],
                          t.rects_by_format[4]),
                   samples(static_cast<std::size_t>(t.rects), "rects"));
        // Index 3, copy, has no column here, so palette is read from index 4.
        table.info("KB JPEG / PNG / WebP / palette",
                   format("%.0f / %.0f / %.0f / %.1f", t.image_bytes_by_format[0] / kKB, t.image_bytes_by_format[1] / kKB,
                          t.image_bytes_by_format[2] / kKB, t.image_bytes_by_format[4] / kKB),
                   samples(static_cast<std::size_t>(t.rects), "rects"));
        const UpdateShape& big = s.largest_update;
        table.info("largest update: KB JPEG / PNG / WebP",
                   format("%.1f / %.1f / %.1f", big.image_bytes_by_format[0] / kKB, big.image_bytes_by_format[1] / kKB, big.image_bytes_by_format[2] / kKB),
                   format("%d rects over %llu px", big.rects, static_cast<unsigned long long>(big.area_pixels)));
        // std::max keeps the divisor at 1 or more when there are no rects. 60,000 image bytes over
        // 40 rects print as 1500 B.
        table.info("image bytes per rect", format("%.0f B", static_cast<double>(t.image_bytes_by_format[0] + t.image_bytes_by_format[1] + t.image_bytes_by_format[2] + t.image_bytes_by_format[4]) / std::max(1, t.rects)),
                   samples(static_cast<std::size_t>(t.rects), "rects"));
        // The share is of all updates' area together: 300,000 of 1,200,000 px print as 25%.
        // Without any area it is given as 0 instead of dividing by zero.
        table.info("area per update", format("%.0f px", static_cast<double>(t.area_pixels) / s.updates),
                   format("JPEG at full size: %.0f%% of the area", t.area_pixels ? 100.0 * t.full_size_jpeg_pixels / t.area_pixels : 0.0));
        // This row and the one on overlaps appear only when the fault occurred, and then as a miss
        // on any scenario and link.
        if (s.skipped_seqs > 0) table.target("updates in sequence", format("%d skipped", s.skipped_seqs), false, "none skipped", "", "");
        if (s.overlapping_updates > 0) {
            // The figure counts updates, the samples column counts pairs of rects, so one update
            // can account for several pairs.
            table.target("updates with overlapping rects", format("%d", s.overlapping_updates), false, "none", "",
                         format("%d pairs; first %s", s.shape_totals.overlapping_pairs, s.shape_totals.first_overlap.c_str()));
        }
    }
    // Output to a pipe or file is buffered in full; flushing here puts each run's table out before
    // the next run begins.
    std::fflush(stdout);
    return missed;
}

}  // namespace quillfen::bench
