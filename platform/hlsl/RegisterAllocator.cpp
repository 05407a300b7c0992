// Linear-scan allocation over the IR's instruction order. Component slots of temporaries are
// tracked individually so scalars share registers.
#include "platform/hlsl/RegisterAllocator.h"

#include "platform/hlsl/Semantic.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace pd::hlsl {

using ir::Op;

namespace {

// The ops ruled out here either already live in a register file of their own (Const in a def
// register, Uniform, Input) or leave no value behind for a later read. UniformRel is not among
// them, so a relative uniform read is given a temporary.
bool NeedsTemp(Op op) {
    return op != Op::Const && op != Op::Uniform && op != Op::Input && op != Op::Output &&
           op != Op::Kill && op != Op::VarWrite && op != Op::LoopBegin && op != Op::LoopEnd &&
           op != Op::BreakIf;
}

bool IsTex(Op op) {
    return op == Op::Tex || op == Op::TexProj || op == Op::TexBias || op == Op::TexLod ||
           op == Op::TexGrad;
}

// Ops whose result may be written into an output register or another value's components.
bool Coalescable(Op op) {
    // Ops left to the default, such as texture reads, Sin, Cos and Nrm, get a register of their
    // own instead of being computed straight into an output or a pack.
    switch (op) {
    case Op::Add:
    case Op::Mul:
    case Op::Mad:
    case Op::Min:
    case Op::Max:
    case Op::Slt:
    case Op::Sge:
    case Op::Cmp:
    case Op::Lrp:
    case Op::Frc:
    case Op::Abs:
    case Op::Rcp:
    case Op::Rsq:
    case Op::Exp2:
    case Op::Log2:
    case Op::Pow:
    case Op::Dp2Add:
    case Op::Dp3:
    case Op::Dp4:
    case Op::Mov:
    case Op::Pack:
        return true;
    default:
        return false;
    }
}

// Turns a binding such as "c12" into 12 when its letter matches kind, which must be passed in
// lower case. A string that is too short or has another letter gives -1, and the caller then
// places the uniform itself.
int ParseBinding(const std::string& b, char kind) {
    if (b.size() < 2 || std::tolower(static_cast<unsigned char>(b[0])) != kind)
        return -1;
    const long v = std::strtol(b.c_str() + 1, nullptr, 10);
    return v < 0 || v > 4096 ? 4096 : int(v); // beyond every register file: reported as too many
}

} // namespace

// Works in stages that depend on their order: use counts, uniforms, loop counts, literals above
// the uniforms, inputs and outputs, coalescing decisions, then the scan for temporaries. Each
// failure reports to diag and returns early with ok still false, so the other fields may be half
// filled and must not be used then.
Allocation AllocateRegisters(const ir::Program& p, const ProfileInfo& prof, Diagnostics& diag,
                             const SourceLoc& at) {
    Allocation a;
    const size_t n = p.code.size();
    a.loc.resize(n);
    a.coalescedIntoOutput.assign(n, false);
    a.uniformBase.assign(p.uniforms.size(), -1);
    a.uniformUsed.assign(p.uniforms.size(), false);
    a.samplerDim.assign(p.uniforms.size(), 2);

    // Uses and last uses.
    std::vector<int> uses(n, 0), lastUse(n, -1);
    // A value is named by the index of the instruction that makes it, so these arrays share the
    // index of p.code. uses counts source operands and not instructions: a Pack that reads one
    // value three times adds three, and the coalescing test further down relies on that.
    for (size_t k = 0; k < n; ++k) {
        const ir::Inst& i = p.code[k];
        if (!i.live)
            continue;
        for (int s = 0; s < i.nsrc; ++s) {
            ++uses[size_t(i.src[s].value)];
            // k only rises, so the last write leaves the latest reader in program order.
            lastUse[size_t(i.src[s].value)] = int(k);
        }
        // A LoopBegin with var >= 0 takes its count from a uniform. With a negative var the count
        // is a literal in reg, which gets a defi register below.
        if (i.op == Op::Uniform || i.op == Op::UniformRel || (i.op == Op::LoopBegin && i.var >= 0))
            a.uniformUsed[size_t(i.var)] = true;
        if (IsTex(i.op)) {
            a.uniformUsed[size_t(i.var)] = true;
            a.samplerDim[size_t(i.var)] = i.usage == 3 ? 3 : i.usage == 4 ? 4 : 2;
        }
        if (i.op == Op::Sin || i.op == Op::Cos)
            a.hasSinCos = true;
    }

    // A value made before a loop and read inside it lives until the loop's end.
    {
        // Open loops form a stack, so a LoopEnd pairs with the innermost LoopBegin still open.
        std::vector<int> open;
        std::vector<std::pair<int, int>> loops;
        for (size_t k = 0; k < n; ++k) {
            const ir::Inst& i = p.code[k];
            if (!i.live)
                continue;
            if (i.op == Op::LoopBegin)
                open.push_back(int(k));
            else if (i.op == Op::LoopEnd && !open.empty()) {
                loops.push_back({open.back(), int(k)});
                open.pop_back();
            }
        }
        // The body runs again, so a value from outside must survive past its last textual read.
        // With a loop from 5 to 12, a value made at 3 and read at 7 has its last use moved from 7
        // to 12; otherwise a later instruction in the body could take its register and spoil the
        // next pass. For nested loops std::max keeps the outermost end that applies.
        for (const auto& [b, e] : loops)
            for (int k = b + 1; k < e; ++k) {
                const ir::Inst& i = p.code[size_t(k)];
                if (!i.live)
                    continue;
                for (int s = 0; s < i.nsrc; ++s)
                    if (i.src[s].value < b)
                        lastUse[size_t(i.src[s].value)] =
                            std::max(lastUse[size_t(i.src[s].value)], e);
            }
    }

    // ---- uniforms ----
    std::vector<bool> floatTaken(4096, false), samplerTaken(32, false), intTaken(16, false);
    // The table grows on demand because an explicit binding may lie past its initial size. The
    // limits of the profile are tested later, once all uniforms have a base.
    auto place = [&](std::vector<bool>& taken, int base, int count) {
        for (int r = base; r < base + count; ++r) {
            if (r >= int(taken.size()))
                taken.resize(size_t(r) + 1, false);
            taken[size_t(r)] = true;
        }
    };
    // Registers past the end of the table count as free, so the first-fit search below is sure to
    // end.
    auto fits = [&](const std::vector<bool>& taken, int base, int count) {
        for (int r = base; r < base + count; ++r)
            if (r < int(taken.size()) && taken[size_t(r)])
                return false;
        return true;
    };
    // Explicit bindings are entered first, so that an automatically placed uniform cannot take a
    // register that a uniform later in the list asks for.
    for (size_t u = 0; u < p.uniforms.size(); ++u) {
        if (!a.uniformUsed[u])
            continue;
        const ir::UniformVar& v = p.uniforms[u];
        // The letter must suit the kind of variable: "s3" on a plain float uniform yields -1, and
        // the uniform falls through to automatic placement.
        const int b = ParseBinding(v.binding, v.sampler ? 's' : v.intRegister ? 'i' : 'c');
        if (b >= 0) {
            a.uniformBase[u] = b;
            place(v.sampler ? samplerTaken : v.intRegister ? intTaken : floatTaken, b, v.registers);
        }
    }
    for (size_t u = 0; u < p.uniforms.size(); ++u) {
        if (!a.uniformUsed[u] || a.uniformBase[u] >= 0)
            continue;
        const ir::UniformVar& v = p.uniforms[u];
        std::vector<bool>& taken = v.sampler ? samplerTaken : v.intRegister ? intTaken : floatTaken;
        // First fit from register 0, with all registers of the variable contiguous. If c0, c1 and
        // c4 are taken, a variable of four registers fails at bases 0 to 4 and lands on c5.
        int b = 0;
        while (!fits(taken, b, v.registers))
            ++b;
        a.uniformBase[u] = b;
        place(taken, b, v.registers);
    }
    int floatEnd = 0;
    // floatEnd becomes one past the highest register in use. Literals start there, so gaps left
    // between uniforms are not filled with them.
    for (size_t r = 0; r < floatTaken.size(); ++r)
        if (floatTaken[r])
            floatEnd = int(r) + 1;
    for (size_t u = 0; u < p.uniforms.size(); ++u) {
        if (!a.uniformUsed[u])
            continue;
        const ir::UniformVar& v = p.uniforms[u];
        // The sampler limit is raised to at least 1 so that, on a profile with no samplers, a
        // single sampler at s0 gets past this test and reaches the more exact message below.
        const int limit = v.sampler       ? std::max(prof.samplers, 1)
                          : v.intRegister ? 16
                                          : prof.floatConsts;
        // The sum is one past the last register, so ending exactly at the limit is allowed: base
        // 12 with 4 registers fits a limit of 16, base 13 does not.
        if (a.uniformBase[u] + v.registers > limit) {
            diag.Error(at, kTooManyRegisters,
                       "'" + v.name + "': too many " +
                           (v.sampler ? "samplers" : "constant registers") + " for " +
                           ProfileName(prof.profile));
            return a;
        }
        if (v.sampler && !prof.ps && !prof.sm3) {
            diag.Error(at, kCannotMap,
                       "samplers are not available in " + std::string(ProfileName(prof.profile)));
            return a;
        }
    }

    // Loop counts: defi registers after the integer uniforms.
    for (size_t k = 0; k < n; ++k) {
        const ir::Inst& i = p.code[k];
        if (!i.live || i.op != Op::LoopBegin || i.var >= 0)
            continue;
        // Loops with the same literal count share one integer register, so a new one is taken only
        // for a count not yet in intDefs.
        bool found = false;
        for (const auto& d : a.intDefs)
            found |= d.second == i.reg;
        if (found)
            continue;
        DWORD r = 0;
        // The table still has 16 entries here, since integer uniforms beyond that were rejected
        // above. The search therefore stops at 16 when all are taken.
        while (r < intTaken.size() && intTaken[r])
            ++r;
        if (r >= 16) {
            diag.Error(at, kTooManyRegisters, "too many loops for the integer registers");
            return a;
        }
        intTaken[r] = true;
        a.intDefs.push_back({r, i.reg});
    }

    // ---- literals ----
    int nextConst = floatEnd;
    // Hands out constant registers in rising order and does not test the profile's limit. That is
    // done once, after all literals are placed.
    auto freeConst = [&]() {
        while (nextConst < int(floatTaken.size()) && floatTaken[size_t(nextConst)])
            ++nextConst;
        return nextConst++;
    };
    // The shader model 2 sincos instruction needs two constant registers. Just the first number is
    // stored and the second is taken to be the next one, so the pair must be adjacent.
    if (a.hasSinCos && prof.major == 2) {
        a.sinCosConsts = DWORD(freeConst());
        const int second = freeConst();
        if (second != int(a.sinCosConsts) + 1) {
            a.sinCosConsts = DWORD(second);
            freeConst();
        }
    }
    for (size_t k = 0; k < n; ++k) {
        const ir::Inst& i = p.code[k];
        if (!i.live || i.op != Op::Const || uses[k] == 0)
            continue;
        // Find a def register holding or able to take all of this value's components.
        bool placed = false;
        for (DefConstant& d : a.defs) {
            // The match is tried on copies of used and value. They are written back only when all
            // components fit, so a failed attempt leaves the def register as it was.
            std::array<uint8_t, 4> slot{};
            int used = d.used;
            std::array<float, 4> vals = d.value;
            bool ok = true;
            for (int c = 0; c < i.width && ok; ++c) {
                int found = -1;
                // Equality alone would treat 0.0 and -0.0 as the same literal, so the sign bits
                // are compared as well.
                for (int s = 0; s < used; ++s)
                    if (vals[size_t(s)] == i.literal[size_t(c)] &&
                        std::signbit(vals[size_t(s)]) == std::signbit(i.literal[size_t(c)]))
                        found = s;
                // A component that is not present yet takes the next free slot. If the register
                // holds 1 and 0.5, the literal (0.5, 2, 1) gets slots 1, 2, 0 and used goes from 2
                // to 3.
                if (found < 0) {
                    if (used == 4)
                        ok = false;
                    else {
                        vals[size_t(used)] = i.literal[size_t(c)];
                        found = used++;
                    }
                }
                slot[size_t(c)] = uint8_t(found);
            }
            if (!ok)
                continue;
            d.used = used;
            d.value = vals;
            a.loc[k] = {D3DSPR_CONST, d.reg, slot, true};
            placed = true;
            break;
        }
        // A fresh register has room for any literal, and repeated components share a slot here
        // too: (1, 1, 0, 1) fills two components and gets slots 0, 0, 1, 0.
        if (!placed) {
            DefConstant d;
            d.reg = DWORD(freeConst());
            std::array<uint8_t, 4> slot{};
            for (int c = 0; c < i.width; ++c) {
                int found = -1;
                for (int s = 0; s < d.used; ++s)
                    if (d.value[size_t(s)] == i.literal[size_t(c)])
                        found = s;
                if (found < 0) {
                    d.value[size_t(d.used)] = i.literal[size_t(c)];
                    found = d.used++;
                }
                slot[size_t(c)] = uint8_t(found);
            }
            a.defs.push_back(d);
            a.loc[k] = {D3DSPR_CONST, d.reg, slot, true};
        }
    }
    // nextConst is one past the last constant handed out, so this single test covers both the
    // literals and the sincos pair.
    if (nextConst > prof.floatConsts) {
        diag.Error(at, kTooManyRegisters,
                   std::string("too many constant registers for ") + ProfileName(prof.profile));
        return a;
    }

    // ---- inputs and outputs ----
    int nextInput = 0, nextOutput = 0;
    std::map<std::pair<int, int>, Location> inputRegs, outputRegs;
    for (size_t k = 0; k < n; ++k) {
        const ir::Inst& i = p.code[k];
        if (!i.live)
            continue;
        if (i.op == Op::Input) {
            const auto key = std::make_pair(i.usage, i.usageIndex);
            Location l;
            l.assigned = true;
            // Position and face have fixed numbers in the misc register file and do not use up an
            // input register.
            if (i.usage == kUsageVPos || i.usage == kUsageVFace) {
                l.type = D3DSPR_MISCTYPE;
                l.number = i.usage == kUsageVPos ? D3DSMO_POSITION : D3DSMO_FACE;
            } else if (prof.ps && !prof.sm3) {
                // Before shader model 3, pixel shader inputs sit in two files, and the semantic
                // index is the register number: COLOR1 is v1 and TEXCOORD3 is t3.
                l.type = i.usage == int(shader::Usage::Color) ? D3DSPR_INPUT : D3DSPR_TEXTURE;
                l.number = DWORD(i.usageIndex);
            } else {
                // A second Input instruction with the same usage and index reuses the register of
                // the first, so nextInput counts distinct semantics.
                auto it = inputRegs.find(key);
                if (it != inputRegs.end()) {
                    l = it->second;
                } else {
                    l.type = D3DSPR_INPUT;
                    l.number = DWORD(nextInput++);
                }
            }
            inputRegs[key] = l;
            a.loc[k] = l;
            // Collects the register components that are really read, for the declaration. Scanning
            // from k + 1 is enough because a value is read after it is made.
            DWORD mask = 0;
            for (size_t u = k + 1; u < n; ++u) {
                const ir::Inst& user = p.code[u];
                if (!user.live)
                    continue;
                for (int s = 0; s < user.nsrc; ++s) {
                    if (user.src[s].value != int(k))
                        continue;
                    // The number of components an operand reads depends on the op and not just on
                    // its width. A plain texture read needs two coordinates for a 2D sampler and
                    // three for a volume or cube, while the projected, bias and lod forms also
                    // need w. Dp2Add reads two from its first two sources and one from the third.
                    // A Dp3 with swizzle xyz thus adds mask 7.
                    const int w = IsTex(user.op)
                                      ? (user.op == Op::Tex || user.op == Op::TexGrad
                                             ? (a.samplerDim[size_t(user.var)] == 2 ? 2 : 3)
                                             : 4)
                                  : user.op == Op::Dp3 || user.op == Op::Nrm           ? 3
                                  : user.op == Op::Dp4                                 ? 4
                                  : user.op == Op::Dp2Add && s < 2                     ? 2
                                  : ir::IsScalarOp(user.op) || (user.op == Op::Dp2Add) ? 1
                                  : user.op == Op::Kill                                ? 3
                                                                                       : user.width;
                    for (int c = 0; c < w; ++c)
                        mask |= 1u << user.src[s].swz[size_t(c)];
                }
            }
            bool found = false;
            // Repeated reads of one semantic share a single entry, whose mask is the union of
            // theirs.
            for (auto& io : a.inputs)
                if (io.usage == i.usage && io.index == i.usageIndex) {
                    io.mask |= mask;
                    found = true;
                }
            // An input of which no component is read still gets x, so that its declaration has a
            // non-empty mask.
            if (!found)
                a.inputs.push_back({i.usage, i.usageIndex, l, mask ? mask : 1u});
        }
    }
    for (size_t k = 0; k < n; ++k) {
        const ir::Inst& i = p.code[k];
        if (!i.live || i.op != Op::Output)
            continue;
        Location l;
        l.assigned = true;
        const auto U = [](shader::Usage u) { return int(u); };
        if (prof.ps) {
            l.type = i.usage == U(shader::Usage::Depth) ? D3DSPR_DEPTHOUT : D3DSPR_COLOROUT;
            l.number = i.usage == U(shader::Usage::Depth) ? 0 : DWORD(i.usageIndex);
        } else if (prof.sm3) {
            // Shader model 3 vertex outputs are generic, so they are numbered in program order and
            // the semantic is kept in the IO entry. The file has 12 registers, o0 to o11.
            l.type = D3DSPR_OUTPUT;
            l.number = DWORD(nextOutput++);
            if (l.number >= 12) {
                diag.Error(at, kTooManyRegisters, "too many vertex shader outputs");
                return a;
            }
        } else if (i.usage == U(shader::Usage::Position)) {
            l.type = D3DSPR_RASTOUT;
            l.number = D3DSRO_POSITION;
        } else if (i.usage == U(shader::Usage::Fog)) {
            l.type = D3DSPR_RASTOUT;
            l.number = D3DSRO_FOG;
        } else if (i.usage == U(shader::Usage::PSize)) {
            l.type = D3DSPR_RASTOUT;
            l.number = D3DSRO_POINT_SIZE;
        } else if (i.usage == U(shader::Usage::Color)) {
            l.type = D3DSPR_ATTROUT;
            l.number = DWORD(i.usageIndex);
        } else {
            l.type = D3DSPR_TEXCRDOUT;
            l.number = DWORD(i.usageIndex);
        }
        // A width of 3 gives mask 7, that is xyz. Entries are appended in the order of the live
        // Output instructions, and the coalescing loop below counts along in the same order.
        a.outputs.push_back({i.usage, i.usageIndex, l, (1u << i.width) - 1});
        outputRegs[{i.usage, i.usageIndex}] = l;
    }

    // ---- coalescing decisions ----
    // home[v] = (pack, slot): scalar v is computed straight into component `slot` of pack.
    std::vector<std::pair<int, int>> home(n, {-1, -1});
    std::vector<int> outputOf(n, -1); // value -> index into a.outputs when written in place
    // Colour and depth outputs of pixel shaders before model 3 can be written only by a mov, so
    // there a value is first computed in a temporary.
    const bool outputsTakeArithmetic = !prof.ps || prof.sm3;
    {
        int outIndex = 0;
        for (size_t k = 0; k < n; ++k) {
            const ir::Inst& i = p.code[k];
            if (!i.live || i.op != Op::Output)
                continue;
            const int v = i.src[0].value;
            const ir::Inst& d = p.code[size_t(v)];
            // Writing in place is possible only when the output takes the value unchanged: not
            // negated, same width, components in order. The value must also have no other reader,
            // because that reader would have to read an output register.
            bool identity = !i.src[0].neg && d.width == i.width;
            for (int c = 0; c < i.width; ++c)
                identity &= i.src[0].swz[size_t(c)] == c;
            const bool allowed = outputsTakeArithmetic ? Coalescable(d.op) : false;
            if (identity && uses[size_t(v)] == 1 && allowed &&
                !(d.op == Op::Pack && !outputsTakeArithmetic))
                outputOf[size_t(v)] = outIndex;
            // Advances for each live Output, coalesced or not, to stay in step with a.outputs.
            ++outIndex;
        }
    }
    std::vector<std::array<uint8_t, 4>> homePos(n);
    for (size_t k = 0; k < n; ++k) {
        const ir::Inst& i = p.code[k];
        if (!i.live || i.op != Op::Pack)
            continue;
        const bool packInOutput = outputOf[k] >= 0;
        if (packInOutput && !outputsTakeArithmetic)
            continue;
        // Each source of a Pack supplies one component, chosen by swz[0]. Nested packs are left
        // out, and a value that already has a home keeps it.
        for (int c = 0; c < i.nsrc; ++c) {
            const int v = i.src[c].value;
            const ir::Inst& d = p.code[size_t(v)];
            if (!Coalescable(d.op) || d.op == Op::Pack || home[size_t(v)].first >= 0)
                continue;
            // Every component of v is read exactly once by this pack, unnegated.
            std::array<int, 4> pos{-1, -1, -1, -1};
            // pos maps a component of v to the pack component that receives it, and refs counts
            // how often this pack reads v. Negated reads and a component read twice rule v out, as
            // one write could not serve them.
            int refs = 0;
            bool ok = true;
            for (int e = 0; e < i.nsrc && ok; ++e) {
                if (i.src[e].value != v)
                    continue;
                ++refs;
                const int comp = i.src[e].swz[0];
                if (i.src[e].neg || comp >= d.width || pos[size_t(comp)] >= 0)
                    ok = false;
                else
                    pos[size_t(comp)] = e;
            }
            // A component the pack does not read would have no place to go, so all of them must be
            // mapped.
            for (int j = 0; j < d.width && ok; ++j)
                ok = pos[size_t(j)] >= 0;
            // If uses is larger than refs, another instruction also reads v, and v keeps a
            // register of its own.
            if (!ok || refs != uses[size_t(v)])
                continue;
            // For Pack(v.y, w.x, v.x) with a two-component v, homePos of v is {2, 0}: v.x is
            // written to the pack's third component and v.y to its first.
            home[size_t(v)] = {int(k), 0};
            for (int j = 0; j < d.width; ++j)
                homePos[size_t(v)][size_t(j)] = uint8_t(pos[size_t(j)]);
        }
    }

    // ---- temporaries ----
    std::vector<std::array<bool, 4>> busy;
    // Components are queued under the instruction after which they become free; the main scan
    // empties each queue when it gets there.
    std::vector<std::vector<std::pair<int, int>>> freeAt(n + 1); // (reg, comp) freed after inst
    // Takes the first register that can hold the whole value, adding an empty one when none fits,
    // so it always succeeds and a value never spans two registers. fixedSlot >= 0 asks for one
    // given component, identity for components 0 to width - 1 in order. Otherwise any free
    // components will do: with x and z busy, a two-component value gets slots 1 and 3.
    auto allocate = [&](int width, int fixedSlot, bool identity) -> Location {
        for (size_t r = 0;; ++r) {
            if (r == busy.size())
                busy.push_back({false, false, false, false});
            auto& b = busy[r];
            Location l;
            l.type = D3DSPR_TEMP;
            l.number = DWORD(r);
            l.assigned = true;
            if (fixedSlot >= 0) {
                if (b[size_t(fixedSlot)])
                    continue;
                b[size_t(fixedSlot)] = true;
                l.slot = {uint8_t(fixedSlot), uint8_t(fixedSlot), uint8_t(fixedSlot),
                          uint8_t(fixedSlot)};
                return l;
            }
            bool idOk = true;
            for (int c = 0; c < width; ++c)
                idOk &= !b[size_t(c)];
            if (idOk) {
                for (int c = 0; c < width; ++c) {
                    b[size_t(c)] = true;
                    l.slot[size_t(c)] = uint8_t(c);
                }
                return l;
            }
            if (identity)
                continue;
            int freeCount = 0;
            for (int c = 0; c < 4; ++c)
                freeCount += !b[size_t(c)];
            if (freeCount < width)
                continue;
            int c = 0;
            for (int s = 0; s < 4 && c < width; ++s)
                if (!b[size_t(s)]) {
                    b[size_t(s)] = true;
                    l.slot[size_t(c++)] = uint8_t(s);
                }
            return l;
        }
    };
    // Only schedules the release. Locations outside the temporary file are skipped, as busy does
    // not track them.
    auto release = [&](size_t afterInst, const Location& l, int width) {
        if (l.type != D3DSPR_TEMP)
            return;
        for (int c = 0; c < width; ++c)
            freeAt[afterInst].push_back({int(l.number), l.slot[size_t(c)]});
    };
    // Loop variables keep one register each for the whole program.
    for (int w : p.loopVarWidth)
        a.loopVarReg.push_back(allocate(w, -1, true));
    // sin and cos of one angle share a sincos: cos in x, sin in y of one register.
    a.sinCosPartner.assign(n, -1);
    if (prof.major >= 2) {
        // Index 0 holds cosines and index 1 sines, keyed by the angle's value, component and sign.
        // Each op looks in the other table for a match.
        std::map<std::tuple<int, int, bool>, int> seen[2];
        for (size_t k = 0; k < n; ++k) {
            const ir::Inst& i = p.code[k];
            if (!i.live || uses[k] == 0 || (i.op != Op::Sin && i.op != Op::Cos))
                continue;
            const auto key = std::make_tuple(i.src[0].value, int(i.src[0].swz[0]), i.src[0].neg);
            const int self = i.op == Op::Cos ? 0 : 1;
            auto it = seen[1 - self].find(key);
            // A value joins at most one pair. If the match found already has a partner, this op is
            // recorded as unpaired and can pair with a later one.
            if (it != seen[1 - self].end() && a.sinCosPartner[size_t(it->second)] < 0) {
                a.sinCosPartner[k] = it->second;
                a.sinCosPartner[size_t(it->second)] = int(k);
            } else {
                seen[self][key] = int(k);
            }
        }
    }
    // Main scan in instruction order. A value usually gets its location at its own instruction,
    // but a pack gets it when its first part is computed, and the second half of a sincos pair
    // when the first is reached.
    for (size_t k = 0; k < n; ++k) {
        const ir::Inst& i = p.code[k];
        if (i.live && NeedsTemp(i.op) && uses[k] > 0) {
            Location l;
            if (outputOf[k] >= 0) {
                l = a.outputs[size_t(outputOf[k])].reg;
                l.slot = {0, 1, 2, 3};
                a.coalescedIntoOutput[k] = true;
            } else if (home[k].first >= 0) {
                const int pk = home[k].first;
                // The first part to be computed allocates the whole pack, which stays reserved
                // until the pack's own last use. The parts are not released separately, since
                // their components belong to the pack.
                if (!a.loc[size_t(pk)].assigned) {
                    const ir::Inst& pack = p.code[size_t(pk)];
                    if (outputOf[size_t(pk)] >= 0) {
                        Location o = a.outputs[size_t(outputOf[size_t(pk)])].reg;
                        o.slot = {0, 1, 2, 3};
                        a.loc[size_t(pk)] = o;
                        a.coalescedIntoOutput[size_t(pk)] = true;
                    } else {
                        a.loc[size_t(pk)] = allocate(pack.width, -1, true);
                        release(size_t(std::max(lastUse[size_t(pk)], int(pk))), a.loc[size_t(pk)],
                                pack.width);
                    }
                }
                const Location pl = a.loc[size_t(pk)];
                l = pl;
                // Entries past the value's width repeat its last component. With homePos {2, 0}
                // and a pack in x to w order, slot becomes {2, 0, 0, 0}.
                for (int j = 0; j < 4; ++j)
                    l.slot[size_t(j)] = pl.slot[homePos[k][size_t(std::min(j, i.width - 1))]];
            } else if ((i.op == Op::Pack || a.sinCosPartner[k] >= 0) && a.loc[k].assigned) {
                // Placed earlier, by a part of the pack or by the sincos partner. The release was
                // queued at that time and must not be queued again.
                l = a.loc[k];
            } else if (a.sinCosPartner[k] >= 0) {
                // Both halves at once, in a register with x and y free.
                const size_t other = size_t(a.sinCosPartner[k]);
                size_t r = 0;
                for (;; ++r) {
                    if (r == busy.size())
                        busy.push_back({false, false, false, false});
                    if (!busy[r][0] && !busy[r][1])
                        break;
                }
                busy[r][0] = busy[r][1] = true;
                const bool cos = i.op == Op::Cos;
                l.type = D3DSPR_TEMP;
                l.number = DWORD(r);
                l.assigned = true;
                const uint8_t mine = cos ? 0 : 1, theirs = cos ? 1 : 0;
                l.slot = {mine, mine, mine, mine};
                Location o = l;
                o.slot = {theirs, theirs, theirs, theirs};
                a.loc[other] = o;
                // The halves are released one by one, so that x can be reused while y is still
                // needed, or the other way round.
                release(size_t(std::max(lastUse[k], int(k))), l, 1);
                release(size_t(std::max(lastUse[other], int(other))), o, 1);
            } else {
                // These results need their components in x, y, z, w order. A texture read also
                // reserves all four components, even for a narrower value, so nothing else shares
                // its register.
                const bool identity = IsTex(i.op) || i.op == Op::Nrm;
                int fixed = -1;
                // An unpaired sin or cos keeps the layout of sincos, with cos in x and sin in y.
                if ((i.op == Op::Sin || i.op == Op::Cos) && prof.major >= 2)
                    fixed = i.op == Op::Cos ? 0 : 1;
                l = allocate(IsTex(i.op) ? 4 : i.width, fixed, identity);
                release(size_t(std::max(lastUse[k], int(k))), l, IsTex(i.op) ? 4 : i.width);
            }
            a.loc[k] = l;
        }
        // Freed only after the result of k has been placed, so a newly allocated result cannot
        // land on an operand that is read for the last time by the same instruction.
        for (const auto& [r, c] : freeAt[k])
            busy[size_t(r)][size_t(c)] = false;
    }
    // busy only grows, so its size is the peak number of registers. The register after the last
    // one serves as scratch.
    a.temps = int(busy.size());
    a.scratch = a.temps;
    const int needed = a.temps + 1;
    // With 12 temporaries allowed, 11 in use leave r11 as scratch, 12 in use are accepted with
    // scratch set to -1, and 13 are an error.
    if (needed > prof.temps) {
        // The scratch register is only needed by a few instruction forms; check the strict count.
        if (a.temps > prof.temps) {
            diag.Error(at, kTooManyRegisters,
                       "too many temporary registers: " + std::to_string(a.temps) + " used, " +
                           ProfileName(prof.profile) + " allows " + std::to_string(prof.temps));
            return a;
        }
        a.scratch = -1;
    }
    a.ok = true;
    return a;
}

} // namespace pd::hlsl
