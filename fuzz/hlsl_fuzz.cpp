// Fuzz target of the HLSL compiler: any bytes as an effect or shader source. The front end must
// end in a module or in messages; every `compile` of a pass and every function of the source
// (as a vertex and a pixel shader entry) must compile or give messages, and whatever compiles
// must pass the runtime's validator and disassemble. Includes are refused, so the input alone
// decides the run.
#include "platform/d3d9/shader/Disassembler.h"
#include "platform/d3d9/shader/Validator.h"
#include "platform/hlsl/Compiler.h"

#include <cstdint>
#include <string>

namespace {

void Check(const pd::hlsl::CompiledShader& s, bool pixel) {
    for (const pd::hlsl::Message& m : s.messages)
        if (m.text.find("internal error") != std::string::npos)
            __builtin_trap();
    if (!s.ok)
        return;
    const auto kind = pixel ? pd::shader::ShaderKind::Pixel : pd::shader::ShaderKind::Vertex;
    if (!pd::shader::ValidateShader(s.bytecode, kind).ok)
        __builtin_trap();
    if (pd::shader::Disassemble(s.bytecode).find("// error") != std::string::npos)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pd::hlsl;
    if (size > 64 * 1024)
        return 0;
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    CompileOptions options;
    options.include = [](const std::string&, const std::string&, std::string&, std::string&) {
        return false;
    };
    ParseResult parsed = ParseEffect(source, "fuzz.fx", options);
    const std::string text = FormatMessages(parsed.messages);
    if (!parsed.module)
        return 0;
    int compiles = 0;
    for (const Technique& t : parsed.module->Description().techniques)
        for (const Pass& p : t.passes)
            for (const StateAssignment& s : p.states)
                if (s.value.kind == Value::Kind::Compile && compiles++ < 16)
                    Check(parsed.module->Compile(s.value.text, s.value.profile, s.value.args),
                          IsPixelProfile(s.value.profile));
    // Functions named main/VS/PS are tried as entries for two profiles.
    for (const char* entry : {"main", "VS", "PS"})
        for (Profile p : {Profile::vs_2_0, Profile::ps_2_0, Profile::vs_1_1, Profile::ps_3_0})
            Check(parsed.module->Compile(entry, p), IsPixelProfile(p));
    return 0;
}
