// Fuzz target of the effect parser and the HLSL compiler beneath it: any bytes as an effect
// file. Parsing, laying out the parameters, resolving the state assignments and compiling every
// shader a pass names must end in an effect or in messages, never in a crash, a leak or a hang.
// Includes are refused, so the input alone decides the run.
#include "platform/d3dx9/Effect.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pd::d3dx9::fx;
    std::string_view source(reinterpret_cast<const char*>(data), size);
    pd::hlsl::CompileOptions options;
    options.include = [](const std::string&, const std::string&, std::string&, std::string&) {
        return false;
    };
    EffectData effect;
    std::vector<pd::hlsl::Message> messages;
    bool ok = ParseEffectSource(source, "fuzz.fx", options, effect, messages);
    std::string text = pd::hlsl::FormatMessages(messages);
    if (ok) {
        // Every parameter is reachable by its own name, and its members by their paths.
        for (uint32_t id : effect.parameters) {
            const ParamNode& n = effect.nodes[id];
            if (FindNodeByPath(effect, n.name, false) == kNone)
                __builtin_trap();
            for (uint32_t m : n.members) {
                if (FindChildByPath(effect, id, effect.nodes[m].name) == kNone)
                    __builtin_trap();
            }
        }
    }
    return text.size() > (1u << 30) ? 1 : 0;
}
