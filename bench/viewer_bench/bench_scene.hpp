#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quillfen::bench {

using SteadyTime = std::chrono::steady_clock::time_point;

// A screen the benchmark changes step by step, whose picture tells which step it shows: the
// page reads the brightness at a few points of each picture it draws, and the scene turns them
// back into the step's marker (its number modulo marker_cycle()), so a draw can be matched with
// the change it shows.
class BenchScene {
public:
    virtual ~BenchScene() = default;

    virtual std::chrono::milliseconds step_interval() const = 0;
    // Shows the next step; returns once the X server has drawn it.
    virtual void step() = 0;

    // Where the marker is read, as fractions of the picture's width and height.
    virtual std::vector<std::pair<double, double>> marker_points() const = 0;
    // The marker shown, from the brightness (0..255) at each of marker_points(); nullopt when
    // the picture shows none.
    virtual std::optional<std::uint32_t> read_marker(const std::vector<double>& brightness) const = 0;
    // Steps until a marker repeats.
    virtual std::uint32_t marker_cycle() const = 0;
    // When the latest step with `marker` was asked for, no later than `seen`.
    virtual std::optional<SteadyTime> shown_at(std::uint32_t marker, SteadyTime seen) const = 0;
};

// When each step was asked of the X server, numbered from 1.
class StepLog {
public:
    // Notes a step asked for at `requested`; returns its number.
    std::uint32_t add(SteadyTime requested) {
        std::lock_guard lock(mutex_);
        changed_.push_back(requested);
        return static_cast<std::uint32_t>(changed_.size());
    }

    std::uint32_t count() const {
        std::lock_guard lock(mutex_);
        return static_cast<std::uint32_t>(changed_.size());
    }

    std::optional<SteadyTime> shown_at(std::uint32_t marker, std::uint32_t cycle, SteadyTime seen) const {
        std::lock_guard lock(mutex_);
        for (auto step = changed_.size(); step > 0; --step) {
            if (step % cycle == marker && changed_[step - 1] <= seen) return changed_[step - 1];
        }
        return std::nullopt;
    }

private:
    mutable std::mutex mutex_;
    std::vector<SteadyTime> changed_;
};

}  // namespace quillfen::bench
