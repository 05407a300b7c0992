#include "platform/d3d9/pipeline/PassingTexels.h"

#include <cstring>
#include <memory>

namespace pd::d3d9::pipeline {
namespace {

struct Key {
    const uint8_t* texels = nullptr;
    uint64_t version = 0; // 0: the slot holds nothing
    int start = 0, pitch = 0, width = 0, height = 0;
    uint32_t pass = 0;

    bool operator==(const Key&) const = default;
};

struct Slot {
    Key key;
    uint64_t used = 0; // when last found
    PassingTexels found;
};

// Sets of four, the least recently used of which makes way: a frame's glyphs (each cut by at
// most a few column parts) fit many times over without two of them taking turns in one slot,
// and a thread holds at most 4 MB of lists.
constexpr size_t kWays = 4;
constexpr size_t kSets = 128;

struct Slots {
    Slot slot[kSets][kWays];
    uint64_t clock = 0;
};

size_t SetOf(const Key& k) {
    uint64_t h = reinterpret_cast<uintptr_t>(k.texels) ^ k.version * 0x9E3779B97F4A7C15ull;
    for (const uint64_t v :
         {uint64_t(uint32_t(k.start)), uint64_t(uint32_t(k.width)) << 32 | uint32_t(k.height),
          uint64_t(uint32_t(k.pitch)) << 32 | k.pass}) {
        h = (h ^ v) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 29;
    }
    return static_cast<size_t>(h % kSets);
}

void Find(const Key& k, PassingTexels& out) {
    out.places.clear();
    out.words.clear();
    for (int dy = 0; dy < k.height; ++dy) {
        const uint8_t* row = k.texels + (static_cast<size_t>(k.start) +
                                         static_cast<size_t>(dy) * static_cast<size_t>(k.pitch)) *
                                            2;
        for (int dx = 0; dx < k.width; ++dx) {
            uint16_t word;
            std::memcpy(&word, row + size_t(dx) * 2, 2);
            if (k.pass >> (word >> 12) & 1) {
                out.places.push_back(dx | dy << 16);
                out.words.push_back(word);
            }
        }
    }
    out.count = static_cast<int>(out.places.size());
    const size_t padded = (out.places.size() + 7) & ~size_t{7};
    out.places.resize(padded, 0);
    out.words.resize(padded, 0);
}

} // namespace

const PassingTexels& FindPassingTexels(const uint8_t* texels, uint64_t version, int start,
                                       int pitch, int width, int height, uint32_t pass) {
    thread_local std::unique_ptr<Slots> slots;
    if (!slots) {
        slots = std::make_unique<Slots>();
    }
    const Key key{texels, version, start, pitch, width, height, pass};
    Slot* set = slots->slot[SetOf(key)];
    Slot* oldest = &set[0];
    for (size_t w = 0; w < kWays; ++w) {
        if (set[w].key == key) {
            set[w].used = ++slots->clock;
            return set[w].found;
        }
        if (set[w].used < oldest->used) {
            oldest = &set[w];
        }
    }
    Find(key, oldest->found);
    oldest->key = key;
    oldest->used = ++slots->clock;
    return oldest->found;
}

} // namespace pd::d3d9::pipeline
