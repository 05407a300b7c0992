// The registry of the HAL's fast paths and specialised kernels. Each has a name, an off switch
// and a hit counter, and records why it declined a state; the general path (what REF always
// takes) has no entry. Names are dotted: a family ("point-rect") and its variants
// ("point-rect.a4r4g4b4.srcalpha.x8r8g8b8"); switching a family off switches its variants off.
//   PLATFORM_PIPELINE_DISABLE=name,name   paths switched off ("all": only the general path)
//   PLATFORM_PIPELINE_STATS=1             each path's hits and commonest declines, at exit
// Hits count the draws a path served (point-rect: the rectangles it drew, once for each column
// part of a posted draw that holds some of it); declines count the states a path was offered
// and refused, once per state for the paths chosen with the setup.
// The order in which a draw tries the paths is kPathOrder (Paths.cpp). Variants of other
// processors or kernels are entries like any other: FindPath("family.variant") at their
// selection point, PathAllowed before taking one, Hit when it serves.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pd::d3d9::pipeline {

class PathEntry {
public:
    explicit PathEntry(std::string name) : name_(std::move(name)) {}
    const std::string& Name() const { return name_; }
    bool Enabled() const { return enabled_.load(std::memory_order_relaxed); }
    void SetEnabled(bool on) { enabled_.store(on, std::memory_order_relaxed); }
    void Hit() { hits_.fetch_add(1, std::memory_order_relaxed); }
    uint64_t Hits() const { return hits_.load(std::memory_order_relaxed); }
    // Why the path did not take a state; `reason` is a string literal.
    void Decline(const char* reason);
    // (reason, count), the commonest first.
    std::vector<std::pair<std::string, uint64_t>> Declines() const;
    void ResetCounts();

private:
    std::string name_;
    std::atomic<bool> enabled_{true};
    std::atomic<uint64_t> hits_{0};
    mutable std::mutex mutex_;
    std::vector<std::pair<const char*, uint64_t>> declines_;
};

// The entry of this name, made on first use (with the switches of the environment applied);
// its address never changes.
PathEntry& FindPath(std::string_view name);

// True when `e` is switched on; otherwise notes that it declined because it is switched off.
bool PathAllowed(PathEntry& e);

// Switches off the paths of a comma-separated list as PLATFORM_PIPELINE_DISABLE does, and
// every other path on; "" switches all on.
void DisablePaths(std::string_view list);

// Every entry made so far, in trial order.
std::vector<PathEntry*> AllPaths();
uint64_t PathHits(std::string_view name);
// The sum of the hits of a family and its variants.
uint64_t FamilyHits(std::string_view family);
void ResetPathCounts();

// One line per entry: hits, then the commonest reasons it declined.
std::string PathReport();

} // namespace pd::d3d9::pipeline
