// Test support: a plain reference executor for the straight-line bytecode the compiler emits,
// one invocation at a time, with uniforms set by name through the constant table (and the
// preshader run as an effect would). Only tests include it.
#pragma once

#include "platform/d3d9/shader/Bytecode.h"
#include "platform/hlsl/Compiler.h"

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>

namespace pd::hlsl::test {

using Vec4 = std::array<float, 4>;

// Executes compiled shader bytecode on the CPU so that a test can look at the numbers it produces.
// The constructor loads default constants, Set and Input supply values by name and by semantic,
// Run computes, and Output and killed are read afterwards. Run lets the preshader fill its
// constants first, decodes the bytecode into an instruction list, resolves declarations and block
// ends, then steps through the list. Constants and temporaries live in member arrays; the other
// registers sit in a map that lasts for one run. The shader is held by reference, so it must
// outlive the runner.
class ReferenceRunner {
public:
    explicit ReferenceRunner(const CompiledShader& shader) : m_shader(shader) {
        shader::ReadConstantTable(shader.bytecode, m_table);
        // Defaults from the table.
        for (const auto& c : m_table.constants)
            if (c.set == shader::CtabRegisterSet::Float4)
                for (size_t k = 0; k < c.defaultValue.size(); ++k)
                    m_c[c.index + k / 4][k % 4] = shader::BitsFloat(c.defaultValue[k]);
        // Preshader inputs have a register file of their own, so index 0 here is not the shader's
        // c0. Defaults are packed four to a register: value 6 goes to register index + 1,
        // component 2.
        for (const auto& c : shader.preshader.inputs.constants)
            for (size_t k = 0; k < c.defaultValue.size(); ++k)
                m_pres[c.index + k / 4][k % 4] = shader::BitsFloat(c.defaultValue[k]);
    }

    // Values in declaration order (a matrix row by row), laid out as the table says.
    void Set(const std::string& name, const std::vector<float>& values) {
        // Every matching entry is set, and a name the table lacks is silently ignored.
        for (const auto& c : m_table.constants) {
            if (c.name == name && c.set == shader::CtabRegisterSet::Float4) {
                // Only the registers the table gives the constant: it may take fewer than its
                // type has when the code reads only the first ones.
                float all[256][4] = {};
                // Placing from register 0 of a zeroed scratch array means that values missing from
                // a short list become 0 instead of keeping what an earlier Set left.
                Place(c.type, values, all, 0);
                for (int r = 0; r < c.count && c.index + r < 256; ++r)
                    std::memcpy(m_c[c.index + r], all[r], sizeof all[r]);
            }
            // Only the first component is set, which is the one rep takes its iteration count
            // from.
            if (c.name == name && c.set == shader::CtabRegisterSet::Int4 && !values.empty())
                m_i[c.index][0] = int(values[0]);
            if (c.name == name && c.set == shader::CtabRegisterSet::Bool && !values.empty())
                m_b[c.index] = values[0] != 0;
        }
        // The preshader has a constant table of its own, and a uniform may be listed in both, so
        // the same values go to both register files.
        for (const auto& c : m_shader.preshader.inputs.constants)
            if (c.name == name)
                Place(c.type, values, m_pres, c.index);
    }
    void Input(int usage, int index, Vec4 v) { m_inputs[{usage, index}] = v; }
    // Texture lookups: sampler register, the coordinate as given to texld, the opcode controls.
    std::function<Vec4(int sampler, Vec4 coord, DWORD opcode)> sample = [](int, Vec4 c, DWORD) {
        // Unless a test installs its own function, a lookup returns its coordinate as the colour,
        // which lets the coordinate be checked through the outputs.
        return c;
    };

    bool Run(std::string* error = nullptr);
    // A semantic that no run has written gives NaN, which compares unequal to everything, so a
    // missing output cannot pass for a zero.
    Vec4 Output(int usage, int index) const {
        auto it = m_outputs.find({usage, index});
        return it == m_outputs.end() ? Vec4{NAN, NAN, NAN, NAN} : it->second;
    }
    // Run sets this but does not clear it, so a caller that reuses the runner has to reset it
    // between runs.
    bool killed = false;

private:
    // Spreads a flat value list over registers according to the type and returns how many
    // registers it took. `at` is the read position shared with the caller, so that nested members
    // go on where the previous one stopped; without it, reading starts at the first value. Values
    // past the end of the list count as 0.
    static int Place(const shader::CtabTypeDesc& t, const std::vector<float>& v, float (*regs)[4],
                     int base, size_t* at = nullptr) {
        size_t local = 0;
        size_t& k = at ? *at : local;
        int used = 0;
        // A type that is not an array may have an element count of 0, yet it still has to be
        // placed once.
        for (int e = 0; e < std::max<int>(1, t.elements); ++e) {
            const int reg = base + used;
            switch (t.cls) {
            case shader::CtabClass::Scalar:
                // Each scalar takes a whole register, so a float[3] fills the x components of
                // three registers.
                regs[reg][0] = k < v.size() ? v[k] : 0, ++k;
                used += 1;
                break;
            case shader::CtabClass::Vector:
                for (int c = 0; c < t.columns; ++c, ++k)
                    regs[reg][c] = k < v.size() ? v[k] : 0;
                used += 1;
                break;
            // The values arrive row by row but each register holds a column, so the indices swap.
            // With 2 rows and 3 columns, 1 2 3 4 5 6 becomes (1,4), (2,5), (3,6) in three
            // registers.
            case shader::CtabClass::MatrixColumns:
                for (int r = 0; r < t.rows; ++r)
                    for (int c = 0; c < t.columns; ++c, ++k)
                        regs[reg + c][r] = k < v.size() ? v[k] : 0;
                used += t.columns;
                break;
            case shader::CtabClass::MatrixRows:
                for (int r = 0; r < t.rows; ++r)
                    for (int c = 0; c < t.columns; ++c, ++k)
                        regs[reg + r][c] = k < v.size() ? v[k] : 0;
                used += t.rows;
                break;
            case shader::CtabClass::Struct:
                // Members follow one another both in registers (base + used) and in the value list
                // (k), and an array of structs repeats this for each element.
                for (const auto& m : t.members) {
                    shader::CtabTypeDesc one = m.second;
                    used += Place(one, v, regs, base + used, &k);
                }
                break;
            default:
                break;
            }
        }
        return used;
    }

    // Evaluates the comparison of ifc and breakc. With a NaN operand only the not-equal test
    // holds, and an unknown control counts as false.
    static bool Compare(DWORD controls, float x, float y) {
        switch (controls) {
        case D3DSPC_GT:
            return x > y;
        case D3DSPC_EQ:
            return x == y;
        case D3DSPC_GE:
            return x >= y;
        case D3DSPC_LT:
            return x < y;
        case D3DSPC_NE:
            return x != y;
        case D3DSPC_LE:
            return x <= y;
        default:
            return false;
        }
    }

    const CompiledShader& m_shader;
    shader::ConstantTable m_table;
    float m_c[256][4] = {};
    float m_pres[256][4] = {};
    float m_r[32][4] = {};
    int m_i[16][4] = {};
    bool m_b[16] = {};
    std::map<std::pair<int, int>, Vec4> m_inputs, m_outputs;
};

inline bool ReferenceRunner::Run(std::string* error) {
    using namespace pd::shader;
    const std::span<const DWORD> tokens(m_shader.bytecode);
    // The first token is the version, so the bytecode must not be empty; decoding starts at the
    // token after it.
    const DWORD version = tokens[0];
    const bool ps = IsPixelShaderVersion(version);
    const DWORD ver = VersionNumber(version);
    // This has to come after the Set calls, whose values it reads from m_pres, and before any
    // instruction reads the results it leaves in m_c.
    if (!m_shader.preshader.Empty())
        m_shader.preshader.Run(&m_pres[0][0], &m_c[0][0], 256);
    // Register files keyed by (type, number).
    std::map<std::pair<DWORD, DWORD>, Vec4> regs;
    std::map<std::pair<DWORD, DWORD>, std::pair<int, int>> outSemantic, inSemantic;
    size_t pos = 1;
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    std::vector<Instruction> code;
    while (pos < tokens.size()) {
        Instruction ins;
        std::string why;
        if (!DecodeInstruction(tokens, pos, version, ins, &why))
            return fail(why);
        if (ins.opcode == D3DSIO_END)
            break;
        if (ins.opcode == D3DSIO_COMMENT)
            continue;
        // Keeping decoded instructions in a list lets jumps below use instruction indices instead
        // of token offsets.
        code.push_back(ins);
    }
    for (const Instruction& ins : code) {
        // Literal constants are written after the defaults, Set and the preshader, so they win if
        // a register number coincides.
        if (ins.opcode == D3DSIO_DEF)
            for (int k = 0; k < 4; ++k)
                m_c[ins.dst.number][k] = BitsFloat(ins.literal[k]);
        if (ins.opcode != D3DSIO_DCL || ins.dst.type == D3DSPR_SAMPLER)
            continue;
        int usage = int(DclUsage(ins.dclToken)), index = int(DclUsageIndex(ins.dclToken));
        // Before ps_3_0 the register itself gives the meaning of an input: t3 is texture
        // coordinate 3 and v1 is colour 1.
        if (ps && ver < 0x0300) {
            usage = ins.dst.type == D3DSPR_TEXTURE ? int(Usage::TexCoord) : int(Usage::Color);
            index = int(ins.dst.number);
        }
        if (ins.dst.type == D3DSPR_OUTPUT && !ps && ver >= 0x0300)
            outSemantic[{ins.dst.type, ins.dst.number}] = {usage, index};
        else
            inSemantic[{ins.dst.type, ins.dst.number}] = {usage, index};
    }
    // Declared inputs that the test did not supply read as zero.
    for (const auto& [reg, sem] : inSemantic) {
        auto it = m_inputs.find(sem);
        regs[reg] = it == m_inputs.end() ? Vec4{0, 0, 0, 0} : it->second;
    }
    float a0[4] = {0, 0, 0, 0};
    auto read = [&](const SourceParam& s) -> Vec4 {
        Vec4 raw{};
        DWORD n = s.number;
        // The sum is formed as signed and then made unsigned, so a negative index turns into a
        // huge one and fails the n < 256 test. c4 with an offset of -6 gives -2 and reads as
        // zeros.
        if (s.relative)
            n = DWORD(int(n) + int(a0[s.relComponent]));
        if (s.type == D3DSPR_CONST)
            raw = n < 256 ? Vec4{m_c[n][0], m_c[n][1], m_c[n][2], m_c[n][3]} : Vec4{};
        else if (s.type == D3DSPR_TEMP)
            raw = {m_r[s.number][0], m_r[s.number][1], m_r[s.number][2], m_r[s.number][3]};
        else
            raw = regs[{s.type, s.number}];
        Vec4 v;
        for (int k = 0; k < 4; ++k) {
            // The order is swizzle, absolute value, negation, so the combined modifier yields
            // -|x|: both 3 and -3 become -3.
            float f = raw[SwizzleComponent(s.token, k)];
            if (s.modifier == D3DSPSM_ABS || s.modifier == D3DSPSM_ABSNEG)
                f = std::fabs(f);
            if (s.modifier == D3DSPSM_NEG || s.modifier == D3DSPSM_ABSNEG)
                f = -f;
            v[k] = f;
        }
        return v;
    };
    auto write = [&](const DestParam& d, Vec4 v) {
        for (int k = 0; k < 4; ++k) {
            // Components outside the write mask keep their old value, which matters because
            // unrelated scalars can share one register.
            if (!(d.mask & (1u << k)))
                continue;
            float f = v[k];
            // Saturation clamps to 0..1, so 2.5 becomes 1. fmax returns the operand that is a
            // number, so NaN becomes 0.
            if (d.modifier & 1)
                f = std::fmin(std::fmax(f, 0.0f), 1.0f);
            if (d.type == D3DSPR_TEMP)
                m_r[d.number][k] = f;
            else if (d.type == D3DSPR_ADDR && !ps)
                a0[k] = ver >= 0x0200 ? std::floor(f + 0.5f) : std::floor(f);
            else
                regs[{d.type, d.number}][k] = f;
        }
    };
    // rep/endrep and breakc: the matching ends, and a stack of remaining counts; if/else/endif:
    // each if's else (or endif) and each else's endif.
    std::vector<size_t> match(code.size(), 0), open, ifs;
    int intRegs[16][4] = {};
    // Literal integers go into a copy, so those given through Set are still intact for the next
    // run.
    std::memcpy(intRegs, m_i, sizeof intRegs);
    for (size_t k = 0; k < code.size(); ++k) {
        if (code[k].opcode == D3DSIO_DEFI)
            for (int c = 0; c < 4; ++c)
                intRegs[code[k].dst.number][c] = int32_t(code[k].literal[c]);
        if (code[k].opcode == D3DSIO_REP)
            open.push_back(k);
        // A rep and its endrep point at each other; the stack pairs an endrep with the innermost
        // open rep.
        if (code[k].opcode == D3DSIO_ENDREP && !open.empty()) {
            match[open.back()] = k;
            match[k] = open.back();
            open.pop_back();
        }
        if (code[k].opcode == D3DSIO_IF || code[k].opcode == D3DSIO_IFC)
            ifs.push_back(k);
        // An else closes the if and then opens a block of its own. With if at 2, else at 5 and
        // endif at 8, match[2] is 5 and match[5] is 8.
        if ((code[k].opcode == D3DSIO_ELSE || code[k].opcode == D3DSIO_ENDIF) && !ifs.empty()) {
            match[ifs.back()] = k;
            ifs.pop_back();
            if (code[k].opcode == D3DSIO_ELSE)
                ifs.push_back(k);
        }
    }
    std::vector<std::pair<size_t, int>> reps; // (rep index, iterations left)
    long steps = 0;
    for (size_t pc = 0; pc < code.size(); ++pc) {
        const Instruction& ins = code[pc];
        const DWORD op = ins.opcode;
        // Bounds the running time of nested loops with large counts; each instruction visited
        // counts as one step.
        if (++steps > 1000000)
            return fail("too many steps");
        if (op == D3DSIO_DCL || op == D3DSIO_DEF || op == D3DSIO_DEFI)
            continue;
        if (op == D3DSIO_REP) {
            const int count = intRegs[ins.src[0].number][0];
            if (count <= 0) {
                // Lands on the endrep, and the ++pc of the for loop moves past it. The endrep must
                // not run here, since nothing was pushed and it would count down an enclosing
                // loop.
                pc = match[pc];
                continue;
            }
            reps.push_back({pc, count});
            continue;
        }
        if (op == D3DSIO_ENDREP) {
            // Going back to the rep's index resumes at the instruction after it, so the count is
            // not pushed again. A count of 3 goes to 2, 1 and 0, which runs the body three times.
            if (!reps.empty() && --reps.back().second > 0) {
                pc = reps.back().first;
            } else if (!reps.empty()) {
                reps.pop_back();
            }
            continue;
        }
        if (op == D3DSIO_IF || op == D3DSIO_IFC) {
            const bool taken =
                op == D3DSIO_IF ? m_b[ins.src[0].number & 15]
                                : Compare(ins.controls, read(ins.src[0])[0], read(ins.src[1])[0]);
            // The ++pc that follows steps over the else itself; executing it would skip the arm
            // that has to run.
            if (!taken)
                pc = match[pc]; // to the else (whose arm follows) or the endif
            continue;
        }
        if (op == D3DSIO_ELSE) {
            pc = match[pc]; // the if's arm ran: skip to the endif
            continue;
        }
        if (op == D3DSIO_ENDIF)
            continue;
        if (op == D3DSIO_BREAKC) {
            const bool take = Compare(ins.controls, read(ins.src[0])[0], read(ins.src[1])[0]);
            if (take && !reps.empty()) {
                // The jump passes over the endrep, so the loop's entry must be popped here.
                pc = match[reps.back().first];
                reps.pop_back();
            }
            continue;
        }
        Vec4 s[4];
        // A sampler operand has no value to read; the lookup below takes only its register number.
        for (int i = 0; i < ins.numSrcs; ++i)
            if (ins.src[i].type != D3DSPR_SAMPLER)
                s[i] = read(ins.src[i]);
        Vec4 r{};
        // Applies f to each component separately, whereas `all` copies one scalar result to all
        // four; the write mask then picks the components that are stored.
        auto each = [&](auto f) {
            for (int k = 0; k < 4; ++k)
                r[k] = f(s[0][k], s[1][k], s[2][k]);
        };
        auto all = [&](float f) { r = {f, f, f, f}; };
        switch (op) {
        case D3DSIO_MOVA:
        case D3DSIO_MOV:
            r = s[0];
            break;
        case D3DSIO_ADD:
            each([](float a, float b, float) { return a + b; });
            break;
        case D3DSIO_MUL:
            each([](float a, float b, float) { return a * b; });
            break;
        case D3DSIO_MAD:
            each([](float a, float b, float c) { return a * b + c; });
            break;
        // Comparisons with NaN are false, so min and max both return the second operand when
        // either one is NaN.
        case D3DSIO_MIN:
            each([](float a, float b, float) { return a < b ? a : b; });
            break;
        case D3DSIO_MAX:
            each([](float a, float b, float) { return a >= b ? a : b; });
            break;
        case D3DSIO_SLT:
            each([](float a, float b, float) { return a < b ? 1.0f : 0.0f; });
            break;
        case D3DSIO_SGE:
            each([](float a, float b, float) { return a >= b ? 1.0f : 0.0f; });
            break;
        // Chooses per component: zero, including -0, takes the second operand, while NaN takes the
        // third.
        case D3DSIO_CMP:
            each([](float a, float b, float c) { return a >= 0 ? b : c; });
            break;
        // The first operand is the weight of the second: 0.25, 8 and 4 give 0.25 * (8 - 4) + 4 =
        // 5.
        case D3DSIO_LRP:
            each([](float a, float b, float c) { return a * (b - c) + c; });
            break;
        // floor rounds down for negative values too, so the result is not negative: -1.25 gives
        // -1.25 + 2 = 0.75.
        case D3DSIO_FRC:
            each([](float a, float, float) { return a - std::floor(a); });
            break;
        case D3DSIO_ABS:
            each([](float a, float, float) { return std::fabs(a); });
            break;
        case D3DSIO_RCP:
            all(1.0f / s[0][0]);
            break;
        // The absolute value keeps negative input defined, so -4 gives 0.5; log and pow treat
        // their first operand the same way.
        case D3DSIO_RSQ:
            all(1.0f / std::sqrt(std::fabs(s[0][0])));
            break;
        case D3DSIO_EXP:
            all(std::exp2(s[0][0]));
            break;
        case D3DSIO_LOG:
            all(std::log2(std::fabs(s[0][0])));
            break;
        case D3DSIO_POW:
            all(std::pow(std::fabs(s[0][0]), s[1][0]));
            break;
        case D3DSIO_DP3:
            all(s[0][0] * s[1][0] + s[0][1] * s[1][1] + s[0][2] * s[1][2]);
            break;
        case D3DSIO_DP4:
            all(s[0][0] * s[1][0] + s[0][1] * s[1][1] + s[0][2] * s[1][2] + s[0][3] * s[1][3]);
            break;
        // The products of x and y are added to the first component of the third operand: (1,2),
        // (3,4) and 5 give 16.
        case D3DSIO_DP2ADD:
            all(s[0][0] * s[1][0] + s[0][1] * s[1][1] + s[2][0]);
            break;
        // The length comes from x, y and z only, but w is scaled as well: (3,0,4,10) has length 5
        // and becomes (0.6, 0, 0.8, 2).
        case D3DSIO_NRM: {
            const float l =
                1.0f / std::sqrt(s[0][0] * s[0][0] + s[0][1] * s[0][1] + s[0][2] * s[0][2]);
            r = {s[0][0] * l, s[0][1] * l, s[0][2] * l, s[0][3] * l};
            break;
        }
        // Cosine in x and sine in y is the layout the register allocator relies on when it pairs
        // the two. Any further operands have no effect on the result.
        case D3DSIO_SINCOS:
            r = {std::cos(s[0][0]), std::sin(s[0][0]), 0, 0};
            break;
        // One invocation has no neighbouring pixels to take a difference with, so derivatives are
        // zero.
        case D3DSIO_DSX:
        case D3DSIO_DSY:
            r = {0, 0, 0, 0};
            break;
        case D3DSIO_TEX:
        case D3DSIO_TEXLDL:
        case D3DSIO_TEXLDD: {
            // Plain lookups pass on their own controls; 4 and 8 tell the callback that it was
            // texldl or texldd. The gradients of texldd are not handed over.
            DWORD kind = op == D3DSIO_TEX ? ins.controls : (op == D3DSIO_TEXLDL ? 4u : 8u);
            r = sample(int(ins.src[1].number), s[0], kind);
            break;
        }
        case D3DSIO_TEXKILL: {
            Vec4 v{};
            const SourceParam fake{ins.dst.token, ins.dst.type, ins.dst.number};
            v = read(fake);
            for (int k = 0; k < 3; ++k)
                if (v[k] < 0)
                    killed = true;
            // Execution goes on after a kill, so outputs are still collected. Leaving out the
            // write matters because dst names the tested register here and r holds only zeros.
            continue;
        }
        default:
            // Outputs are collected only at the end, so a failed run leaves m_outputs as it was.
            return fail("unexpected opcode " + std::to_string(op));
        }
        if (ins.hasDest)
            write(ins.dst, r);
    }
    // Outputs by semantic.
    for (const auto& [reg, v] : regs) {
        const auto [type, number] = reg;
        // A usage of -1 marks a register that is not an output, such as an input, and it is
        // dropped below.
        std::pair<int, int> sem{-1, -1};
        if (ps) {
            if (type == D3DSPR_COLOROUT)
                sem = {int(Usage::Color), int(number)};
            else if (type == D3DSPR_DEPTHOUT)
                sem = {int(Usage::Depth), 0};
        } else if (ver >= 0x0300) {
            // The version decides how an output is read, since D3D9 gives o# and the older texture
            // coordinate outputs the same type value. From vs_3_0 the declaration supplies the
            // semantic; before that, the register type and number do.
            if (auto it = outSemantic.find(reg); it != outSemantic.end())
                sem = it->second;
        } else if (type == D3DSPR_RASTOUT) {
            sem = {number == 0   ? int(Usage::Position)
                   : number == 1 ? int(Usage::Fog)
                                 : int(Usage::PSize),
                   0};
        } else if (type == D3DSPR_ATTROUT) {
            sem = {int(Usage::Color), int(number)};
        } else if (type == D3DSPR_TEXCRDOUT) {
            sem = {int(Usage::TexCoord), int(number)};
        }
        // Components the shader did not write are 0 here, because map entries start out zeroed.
        if (sem.first >= 0)
            m_outputs[sem] = v;
    }
    return true;
}

} // namespace pd::hlsl::test
