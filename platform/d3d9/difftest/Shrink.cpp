/*
 * Greedily minimises a sequence against a caller-supplied predicate. Run holds the smallest
 * failing sequence so far in best_; each pass deletes steps, then strips the remaining draws, then
 * halves the resource size. Every edit is made on a copy and goes through Try, which replaces
 * best_ only when the predicate still reports failure. Passes repeat because one removal can make
 * another possible, and they end when a pass keeps nothing or the shared trial budget is spent.
 */
#include "platform/d3d9/difftest/Shrink.h"

#include <vector>

namespace pd::d3d9::difftest {
namespace {

class Shrinker {
public:
    Shrinker(Sequence s, const StillFails& fails, int maxTrials)
        : best_(std::move(s)), fails_(fails), trials_(maxTrials) {}

    Sequence Run() {
        bool changed = true;
        while (changed && trials_ > 0) {
            changed = DropSteps();
            for (size_t i = 0; i < best_.steps.size(); ++i) {
                if (best_.steps[i].kind == Step::Draw) {
                    changed |= SimplifyDraw(i);
                }
            }
            changed |= SimplifyResources();
        }
        return best_;
    }

private:
    // Keeps `candidate` when it still fails.
    bool Try(const Sequence& candidate) {
        // The budget is tested before the predicate runs, so a budget of 3000 means at most 3000
        // predicate calls; after that every candidate is refused and the passes run out quickly.
        if (trials_-- <= 0 || !fails_(candidate)) {
            return false;
        }
        best_ = candidate;
        return true;
    }

    bool DropSteps() {
        bool changed = false;
        // Walking from the back keeps the indices still to be visited valid after an erase. The
        // size test leaves at least one step, so the predicate is not handed an empty sequence
        // from here.
        for (size_t i = best_.steps.size(); i-- > 0 && best_.steps.size() > 1;) {
            Sequence c = best_;
            c.steps.erase(c.steps.begin() + static_cast<long>(i));
            changed |= Try(c);
        }
        return changed;
    }

    // Tries `edit` on a copy of draw i; keeps it when the sequence still fails.
    template <typename F> bool Edit(size_t i, F&& edit) {
        Sequence c = best_;
        // An edit returns false when the feature is already gone, which costs no trial and does
        // not count as a change.
        if (!edit(c.steps[i].draw)) {
            return false; // nothing to take away
        }
        return Try(c);
    }

    bool SimplifyDraw(size_t i) {
        bool changed = false;
        for (size_t k = best_.steps[i].draw.settings.size(); k-- > 0;) {
            changed |= Edit(i, [&](DrawSpec& d) {
                if (k >= d.settings.size()) {
                    return false;
                }
                d.settings.erase(d.settings.begin() + static_cast<long>(k));
                return true;
            });
        }
        // The comma expression clears the slot and yields true; a slot already at -1
        // short-circuits to false.
        for (int t = 0; t < 8; ++t) {
            changed |= Edit(
                i, [&](DrawSpec& d) { return d.textures[t] >= 0 && (d.textures[t] = -1, true); });
        }
        changed |= Edit(i, [](DrawSpec& d) {
            if (d.primitives <= 1) {
                return false;
            }
            d.primitives = d.type == D3DPT_TRIANGLELIST && d.shape != Shape::Triangles
                               ? std::max<uint32_t>(2, d.primitives / 2 & ~1u)
                               : d.primitives / 2;
            return d.primitives > 0;
        });
        changed |= Edit(i, [](DrawSpec& d) {
            return d.ps.model && (d.ps.model = 0, d.extraTargets = 0, true);
        });
        changed |= Edit(i, [](DrawSpec& d) { return d.vs.model && (d.vs.model = 0, true); });
        changed |=
            Edit(i, [](DrawSpec& d) { return d.extraTargets && (d.extraTargets = 0, true); });
        changed |= Edit(i, [](DrawSpec& d) { return d.scissor && (d.scissor = false, true); });
        changed |=
            Edit(i, [](DrawSpec& d) { return d.viewport.Width && (d.viewport.Width = 0, true); });
        changed |= Edit(i, [](DrawSpec& d) { return d.specular && (d.specular = false, true); });
        // Only one set goes per pass; the outer loop comes back for the next.
        changed |= Edit(i, [](DrawSpec& d) { return d.texSets > 0 && (--d.texSets, true); });
        changed |= Edit(i, [](DrawSpec& d) { return d.depth >= 0 && (d.depth = -1, true); });
        return changed;
    }

    bool SimplifyResources() {
        bool changed = false;
        Sequence c = best_;
        if (c.resources.width > 4 || c.resources.height > 4) {
            // Each side is halved but held at 4 or more: 16x4 becomes 8x4, then 4x4.
            c.resources.width = std::max(4u, c.resources.width / 2);
            c.resources.height = std::max(4u, c.resources.height / 2);
            changed |= Try(c);
        }
        return changed;
    }

    Sequence best_;
    // Borrowed from the caller, so the predicate must outlive the Shrinker.
    const StillFails& fails_;
    int trials_;
};

} // namespace

// The input itself is not tested first: it should already fail, and it comes back unchanged when
// no smaller candidate does.
Sequence Shrink(Sequence s, const StillFails& fails, int maxTrials) {
    return Shrinker(std::move(s), fails, maxTrials).Run();
}

} // namespace pd::d3d9::difftest
