/*
 * Keeps a process-wide list of named entries, each with a switch, a hit count and tallies of
 * refusals. The registry is built on first use: it reads the environment's switch list, then adds
 * the families and the variants known in advance; a name first asked for later is added on lookup,
 * under the list then in force. The free functions go to one entry by name or walk a sorted copy
 * of the entry pointers, so counts are read and reset outside the registry's lock. Entries are
 * never removed, which keeps those pointers good after the lock is let go.
 */
#include "platform/d3d9/pipeline/Paths.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>

namespace pd::d3d9::pipeline {
namespace {

// The families in the order a draw tries them; a family's variants follow it.
struct Family {
    const char* name;
    const char* chosenIn;
    const char* takes;
};
// FamilyIndex takes a row's position as the sort key for AllPaths and the report. A family without
// a row still works as an entry but sorts last.
constexpr Family kPathOrder[] = {
    {"vertex-spans", "ProcessVertices", "a draw's vertices are processed in spans on the workers"},
    {"posted-draws", "Draw", "a small draw's pixels run beside the caller on the workers"},
    {"bands", "AssemblePrimitives", "a large draw is cut into row bands over the workers"},
    {"point-rect", "AssembleBand", "a screen-aligned quad of the point stage as one rectangle"},
    {"point-block", "ShadeBlock", "the point stage and an 8-bit writer in 8x8 block rows"},
    {"diffuse-block", "ShadeBlock", "early 16-bit depth and the diffuse colour in block rows"},
    {"pass-diffuse", "ShadeBatch", "the texture stages skipped: the diffuse colour handed on"},
    {"ff-pixel-lanes", "ShadeBatch", "the texture stages over all lanes of a batch"},
    {"alpha-test-lanes", "ShadeBatch", "the alpha test over all lanes of a batch"},
    {"depth", "SetupOutputMerger", "z test without stencil on D16 and D24 by format"},
    {"writer", "SetupOutputMerger", "colour writers for 8-bit and float targets"},
    {"sampler", "BindSampler", "format-specific texel decoders and quad sampling"},
};

// Variants every build knows, listed from the start so that one that never runs shows.
std::vector<std::string> KnownVariants() {
    // Two families by 4 textures, 2 blends and 2 targets give 32 names; diffuse-block adds 2 x 2 x
    // 2 = 8. A selection point that spells a name differently gets an entry of its own and leaves
    // this one at zero hits.
    std::vector<std::string> names;
    const char* textures[] = {"a4r4g4b4", "a8r8g8b8", "x8r8g8b8", "a32b32g32r32f"};
    const char* pairs[] = {"opaque", "srcalpha"};
    const char* targets[] = {"x8r8g8b8", "a8r8g8b8"};
    for (const char* family : {"point-rect", "point-block"}) {
        for (const char* t : textures) {
            for (const char* p : pairs) {
                for (const char* rt : targets) {
                    names.push_back(std::string(family) + "." + t + "." + p + "." + rt);
                }
            }
        }
    }
    for (const char* rt : targets) {
        for (const char* write : {"zwrite", "ztest"}) {
            for (const char* kind : {"z", "w"}) {
                names.push_back(std::string("diffuse-block.") + rt + "." + write + "." + kind);
            }
        }
    }
    return names;
}

// "point-rect.a4r4g4b4" is cut at its first dot to "point-rect", index 3. Without a dot, find
// gives npos and the whole name is the family. An unlisted family gets the table's size, one past
// the last index.
int FamilyIndex(std::string_view name) {
    const std::string_view family = name.substr(0, name.find('.'));
    for (size_t i = 0; i < std::size(kPathOrder); ++i) {
        if (family == kPathOrder[i].name) {
            return static_cast<int>(i);
        }
    }
    return static_cast<int>(std::size(kPathOrder));
}

// Whether `item` of a switch list names `name`: all, the name, or a family it belongs to.
bool Names(std::string_view item, std::string_view name) {
    // The size test comes first so that name[item.size()] is in range. The dot test stops "point"
    // from matching "point-rect", where a hyphen follows the prefix.
    return item == "all" || item == name ||
           (name.size() > item.size() && name.substr(0, item.size()) == item &&
            name[item.size()] == '.');
}

class Registry {
public:
    // The list must be stored before the first Add, which consults it. No lock is needed, as
    // TheRegistry constructs the object before any other thread can reach it.
    Registry() {
        if (const char* list = std::getenv("PLATFORM_PIPELINE_DISABLE")) {
            disabled_ = list;
        }
        for (const Family& f : kPathOrder) {
            Add(f.name);
        }
        for (const std::string& v : KnownVariants()) {
            Add(v);
        }
    }

    PathEntry& Find(std::string_view name) {
        // One lock covers both the search and the insertion, so two threads asking for the same
        // new name get the same entry.
        std::lock_guard lock(mutex_);
        for (auto& e : entries_) {
            if (e->Name() == name) {
                return *e;
            }
        }
        return Add(name);
    }

    void Disable(std::string_view list) {
        std::lock_guard lock(mutex_);
        // The list is stored as well as applied, because Add reads it for names that turn up
        // later.
        disabled_ = list;
        for (auto& e : entries_) {
            e->SetEnabled(!Switched(e->Name()));
        }
    }

    std::vector<PathEntry*> All() {
        std::lock_guard lock(mutex_);
        std::vector<PathEntry*> all;
        for (auto& e : entries_) {
            all.push_back(e.get());
        }
        // The sort is stable, so within a family the entries stay in the order they were made: the
        // family itself, added first, then its variants.
        std::stable_sort(all.begin(), all.end(), [](const PathEntry* a, const PathEntry* b) {
            return FamilyIndex(a->Name()) < FamilyIndex(b->Name());
        });
        return all;
    }

private:
    PathEntry& Add(std::string_view name) {
        entries_.push_back(std::make_unique<PathEntry>(std::string(name)));
        entries_.back()->SetEnabled(!Switched(name));
        return *entries_.back();
    }

    bool Switched(std::string_view name) const {
        std::string_view rest = disabled_;
        // For "writer.float4, depth" the first pass tests "writer.float4" and leaves " depth"; the
        // second finds no comma, so substr takes the rest, trims the space and tests "depth".
        // Empty items are passed over.
        while (!rest.empty()) {
            const size_t comma = rest.find(',');
            std::string_view item = rest.substr(0, comma);
            while (!item.empty() && item.front() == ' ') {
                item.remove_prefix(1);
            }
            while (!item.empty() && item.back() == ' ') {
                item.remove_suffix(1);
            }
            if (!item.empty() && Names(item, name)) {
                return true;
            }
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        }
        return false;
    }

    std::mutex mutex_;
    std::string disabled_;
    std::deque<std::unique_ptr<PathEntry>> entries_;
};

void PrintReportAtExit() {
    std::fputs(PathReport().c_str(), stderr);
}

Registry& TheRegistry() {
    // The initialiser runs once even when several threads arrive together, so the exit report is
    // registered at most once.
    static Registry* registry = [] {
        auto* r = new Registry; // never destroyed: kernels may count during static teardown
        if (const char* stats = std::getenv("PLATFORM_PIPELINE_STATS");
            stats && *stats && std::string_view(stats) != "0") {
            std::atexit(PrintReportAtExit);
        }
        return r;
    }();
    return *registry;
}

} // namespace

void PathEntry::Decline(const char* reason) {
    std::lock_guard lock(mutex_);
    for (auto& [r, n] : declines_) {
        // Equal text in two places may have two addresses, so the text is compared when the
        // pointers differ. Only the pointer is stored, hence the reason must outlive the entry.
        if (r == reason || std::string_view(r) == reason) {
            ++n;
            return;
        }
    }
    declines_.emplace_back(reason, 1);
}

std::vector<std::pair<std::string, uint64_t>> PathEntry::Declines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, uint64_t>> out(declines_.begin(), declines_.end());
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

void PathEntry::ResetCounts() {
    std::lock_guard lock(mutex_);
    hits_.store(0, std::memory_order_relaxed);
    declines_.clear();
}

PathEntry& FindPath(std::string_view name) {
    return TheRegistry().Find(name);
}

bool PathAllowed(PathEntry& e) {
    if (e.Enabled()) {
        return true;
    }
    e.Decline("switched off");
    return false;
}

void DisablePaths(std::string_view list) {
    TheRegistry().Disable(list);
}

std::vector<PathEntry*> AllPaths() {
    return TheRegistry().All();
}

uint64_t PathHits(std::string_view name) {
    // An unknown name is added and answers 0, so a misspelt name looks like a path that never ran.
    return FindPath(name).Hits();
}

uint64_t FamilyHits(std::string_view family) {
    uint64_t sum = 0;
    for (const PathEntry* e : AllPaths()) {
        // The argument may also be a full variant name, or "all" for the sum over every entry.
        if (Names(family, e->Name())) {
            sum += e->Hits();
        }
    }
    return sum;
}

void ResetPathCounts() {
    // Entries are cleared one by one, so a draw running meanwhile may leave counts in some of
    // them.
    for (PathEntry* e : AllPaths()) {
        e->ResetCounts();
    }
}

std::string PathReport() {
    std::string out = "pipeline paths (hits; the commonest reasons a state was declined):\n";
    for (const PathEntry* e : AllPaths()) {
        char line[160];
        // snprintf cuts text that does not fit the buffer, so a long name or reason is shortened.
        // Up to three reasons follow in the form "; common x3, rare x1".
        std::snprintf(line, sizeof line, "  %-42s %10llu%s", e->Name().c_str(),
                      static_cast<unsigned long long>(e->Hits()), e->Enabled() ? "" : " (off)");
        out += line;
        const auto declines = e->Declines();
        for (size_t i = 0; i < declines.size() && i < 3; ++i) {
            std::snprintf(line, sizeof line, "%s %s x%llu", i == 0 ? ";" : ",",
                          declines[i].first.c_str(),
                          static_cast<unsigned long long>(declines[i].second));
            out += line;
        }
        out += '\n';
    }
    return out;
}

} // namespace pd::d3d9::pipeline
