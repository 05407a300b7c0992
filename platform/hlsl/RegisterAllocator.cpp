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

bool NeedsTemp(Op op) {
    return op != Op::Const && op != Op::Uniform && op != Op::Input && op != Op::Output &&
           op != Op::Kill && op != Op::VarWrite && !ir::IsFlow(op);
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

// The state the sub-passes share: the program, what the earlier passes decided, and the
// register files taken so far.
struct Scan {
    Scan(const ir::Program& program, const ProfileInfo& profile, Diagnostics& d,
         const SourceLoc& loc, Allocation& alloc)
        : p(program), prof(profile), diag(d), at(loc), a(alloc), n(program.code.size()), uses(n, 0),
          lastUse(n, -1), firstUse(program.uniforms.size(), 0), home(n, {-1, -1}), homePos(n),
          outputOf(n, -1), loopVarOf(n, -1), outputsTakeArithmetic(!profile.ps || profile.sm3),
          freeAt(n + 1) {}
    const ir::Program& p;
    const ProfileInfo& prof;
    Diagnostics& diag;
    const SourceLoc& at;
    Allocation& a;
    size_t n = 0;
    std::vector<int> uses, lastUse;
    std::vector<int> firstUse; // per uniform var: the first instruction that reads it
    std::vector<bool> floatTaken = std::vector<bool>(4096, false);
    std::vector<bool> samplerTaken = std::vector<bool>(32, false);
    std::vector<bool> intTaken = std::vector<bool>(16, false);
    std::vector<bool> boolTaken = std::vector<bool>(16, false);
    // The register file of uniform `v` and the letter of its register(...) binding.
    std::vector<bool>& FileOf(const ir::UniformVar& v) {
        return v.sampler        ? samplerTaken
               : v.intRegister  ? intTaken
               : v.boolRegister ? boolTaken
                                : floatTaken;
    }
    static char LetterOf(const ir::UniformVar& v) {
        return v.sampler ? 's' : v.intRegister ? 'i' : v.boolRegister ? 'b' : 'c';
    }
    int nextConst = 0;
    // home[v] = (pack, slot): scalar v is computed straight into component `slot` of pack.
    std::vector<std::pair<int, int>> home;
    std::vector<std::array<uint8_t, 4>> homePos;
    std::vector<int> outputOf;  // value -> index into a.outputs when written in place
    std::vector<int> loopVarOf; // value -> loop variable it is computed straight into, or -1
    bool outputsTakeArithmetic = false;
    std::vector<std::array<bool, 4>> busy;
    std::vector<std::vector<std::pair<int, int>>> freeAt; // (reg, comp) freed after inst
};

void Place(std::vector<bool>& taken, int base, int count) {
    for (int r = base; r < base + count; ++r) {
        if (r >= int(taken.size()))
            taken.resize(size_t(r) + 1, false);
        taken[size_t(r)] = true;
    }
}

bool Fits(const std::vector<bool>& taken, int base, int count) {
    for (int r = base; r < base + count; ++r)
        if (r < int(taken.size()) && taken[size_t(r)])
            return false;
    return true;
}

// Counts each value's uses and its last use; marks the uniforms and samplers the code reads.
void CountUses(Scan& s) {
    Allocation& a = s.a;
    for (size_t k = 0; k < s.n; ++k) {
        const ir::Inst& i = s.p.code[k];
        if (!i.live)
            continue;
        for (int c = 0; c < i.nsrc; ++c) {
            ++s.uses[size_t(i.src[c].value)];
            s.lastUse[size_t(i.src[c].value)] = int(k);
        }
        if (i.op == Op::Uniform || i.op == Op::UniformRel ||
            ((i.op == Op::LoopBegin || i.op == Op::IfBegin) && i.var >= 0)) {
            const ir::UniformVar& v = s.p.uniforms[size_t(i.var)];
            int& regs = a.uniformRegisters[size_t(i.var)];
            const bool whole = i.op != Op::Uniform || !v.binding.empty() || v.intRegister ||
                               v.boolRegister || v.preshader || v.sampler;
            regs = std::max(regs, whole ? v.registers : std::min(i.reg + 1, v.registers));
            a.uniformUsed[size_t(i.var)] = true;
        }
        if (IsTex(i.op)) {
            if (!a.uniformUsed[size_t(i.var)])
                s.firstUse[size_t(i.var)] = int(k);
            a.uniformUsed[size_t(i.var)] = true;
            a.uniformRegisters[size_t(i.var)] = s.p.uniforms[size_t(i.var)].registers;
            a.samplerDim[size_t(i.var)] = i.usage == 3 ? 3 : i.usage == 4 ? 4 : 2;
        }
        if (i.op == Op::Sin || i.op == Op::Cos)
            a.hasSinCos = true;
    }
}

// A value made before a loop and read inside it lives until the loop's end.
void ExtendAcrossLoops(Scan& s) {
    std::vector<int> open;
    std::vector<std::pair<int, int>> loops;
    for (size_t k = 0; k < s.n; ++k) {
        const ir::Inst& i = s.p.code[k];
        if (!i.live)
            continue;
        if (i.op == Op::LoopBegin)
            open.push_back(int(k));
        else if (i.op == Op::LoopEnd && !open.empty()) {
            loops.push_back({open.back(), int(k)});
            open.pop_back();
        }
    }
    for (const auto& [b, e] : loops)
        for (int k = b + 1; k < e; ++k) {
            const ir::Inst& i = s.p.code[size_t(k)];
            if (!i.live)
                continue;
            for (int c = 0; c < i.nsrc; ++c)
                if (i.src[c].value < b)
                    s.lastUse[size_t(i.src[c].value)] =
                        std::max(s.lastUse[size_t(i.src[c].value)], e);
        }
}

// The order unbound uniforms take registers in: float uniforms the most registers first, then
// in declaration order; samplers in the order the code first reads them; integer and bool
// uniforms as lowering met them.
std::vector<size_t> PlacementOrder(const Scan& s) {
    const Allocation& a = s.a;
    std::vector<size_t> order;
    for (size_t u = 0; u < s.p.uniforms.size(); ++u)
        if (a.uniformUsed[u] && a.uniformBase[u] < 0)
            order.push_back(u);
    auto rank = [&](size_t u) {
        const ir::UniformVar& v = s.p.uniforms[u];
        const int file = v.sampler ? 1 : v.intRegister ? 2 : v.boolRegister ? 3 : 0;
        return file == 0   ? std::make_tuple(file, -a.uniformRegisters[u], v.declOrder)
               : file == 1 ? std::make_tuple(file, s.firstUse[u], 0)
                           : std::make_tuple(file, 0, 0);
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t x, size_t y) { return rank(x) < rank(y); });
    return order;
}

// Used uniforms to constant, sampler and integer registers: register(...) bindings first, the
// rest in PlacementOrder, each in the lowest free run. Fails when a file of the profile
// overflows.
bool PlaceUniforms(Scan& s) {
    Allocation& a = s.a;
    const ir::Program& p = s.p;
    for (size_t u = 0; u < p.uniforms.size(); ++u) {
        if (!a.uniformUsed[u])
            continue;
        const ir::UniformVar& v = p.uniforms[u];
        const int b = ParseBinding(v.binding, Scan::LetterOf(v));
        if (b >= 0) {
            a.uniformBase[u] = b;
            Place(s.FileOf(v), b, a.uniformRegisters[u]);
        }
    }
    for (size_t u : PlacementOrder(s)) {
        const ir::UniformVar& v = p.uniforms[u];
        std::vector<bool>& taken = s.FileOf(v);
        int b = 0;
        while (!Fits(taken, b, a.uniformRegisters[u]))
            ++b;
        a.uniformBase[u] = b;
        Place(taken, b, a.uniformRegisters[u]);
    }
    for (size_t r = 0; r < s.floatTaken.size(); ++r)
        if (s.floatTaken[r])
            s.nextConst = int(r) + 1;
    for (size_t u = 0; u < p.uniforms.size(); ++u) {
        if (!a.uniformUsed[u])
            continue;
        const ir::UniformVar& v = p.uniforms[u];
        const int limit = v.sampler                         ? std::max(s.prof.samplers, 1)
                          : v.intRegister || v.boolRegister ? 16
                                                            : s.prof.floatConsts;
        if (a.uniformBase[u] + a.uniformRegisters[u] > limit) {
            s.diag.Error(s.at, kTooManyRegisters,
                         "'" + v.name + "': too many " +
                             (v.sampler ? "samplers" : "constant registers") + " for " +
                             ProfileName(s.prof.profile));
            return false;
        }
        if (v.sampler && !s.prof.ps && !s.prof.sm3) {
            s.diag.Error(s.at, kCannotMap,
                         "samplers are not available in " +
                             std::string(ProfileName(s.prof.profile)));
            return false;
        }
    }
    return true;
}

// Loop counts: one defi register per distinct count, after the integer uniforms.
bool PlaceLoopCounts(Scan& s) {
    Allocation& a = s.a;
    for (size_t k = 0; k < s.n; ++k) {
        const ir::Inst& i = s.p.code[k];
        if (!i.live || i.op != Op::LoopBegin || i.var >= 0)
            continue;
        bool found = false;
        for (const auto& d : a.intDefs)
            found |= d.second == i.reg;
        if (found)
            continue;
        DWORD r = 0;
        while (r < s.intTaken.size() && s.intTaken[r])
            ++r;
        if (r >= 16) {
            s.diag.Error(s.at, kTooManyRegisters, "too many loops for the integer registers");
            return false;
        }
        s.intTaken[r] = true;
        a.intDefs.push_back({r, i.reg});
    }
    return true;
}

int FreeConst(Scan& s) {
    while (s.nextConst < int(s.floatTaken.size()) && s.floatTaken[size_t(s.nextConst)])
        ++s.nextConst;
    return s.nextConst++;
}

// Puts literal `i` into a def register that holds or can take all its components; true when
// one of `defs` could.
bool ShareDef(std::vector<DefConstant>& defs, const ir::Inst& i, Location& out) {
    for (DefConstant& d : defs) {
        std::array<uint8_t, 4> slot{};
        int used = d.used;
        std::array<float, 4> vals = d.value;
        bool ok = true;
        for (int c = 0; c < i.width && ok; ++c) {
            int found = -1;
            for (int s = 0; s < used; ++s)
                if (vals[size_t(s)] == i.literal[size_t(c)] &&
                    std::signbit(vals[size_t(s)]) == std::signbit(i.literal[size_t(c)]))
                    found = s;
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
        out = {D3DSPR_CONST, d.reg, slot, true};
        return true;
    }
    return false;
}

// Literals to def registers after the uniforms, sharing registers between literals; SM2's
// sincos constants take two consecutive registers first.
bool PlaceLiterals(Scan& s) {
    Allocation& a = s.a;
    if (a.hasSinCos && s.prof.major == 2) {
        a.sinCosConsts = DWORD(FreeConst(s));
        const int second = FreeConst(s);
        if (second != int(a.sinCosConsts) + 1) {
            a.sinCosConsts = DWORD(second);
            FreeConst(s);
        }
    }
    for (size_t k = 0; k < s.n; ++k) {
        const ir::Inst& i = s.p.code[k];
        if (!i.live || i.op != Op::Const || s.uses[k] == 0)
            continue;
        if (ShareDef(a.defs, i, a.loc[k]))
            continue;
        DefConstant d;
        d.reg = DWORD(FreeConst(s));
        std::array<uint8_t, 4> slot{};
        for (int c = 0; c < i.width; ++c) {
            int found = -1;
            for (int e = 0; e < d.used; ++e)
                if (d.value[size_t(e)] == i.literal[size_t(c)])
                    found = e;
            if (found < 0) {
                d.value[size_t(d.used)] = i.literal[size_t(c)];
                found = d.used++;
            }
            slot[size_t(c)] = uint8_t(found);
        }
        a.defs.push_back(d);
        a.loc[k] = {D3DSPR_CONST, d.reg, slot, true};
    }
    if (s.nextConst > s.prof.floatConsts) {
        s.diag.Error(s.at, kTooManyRegisters,
                     std::string("too many constant registers for ") + ProfileName(s.prof.profile));
        return false;
    }
    return true;
}

// The components of input value `k` its users read.
DWORD InputMask(const Scan& s, size_t k) {
    DWORD mask = 0;
    for (size_t u = k + 1; u < s.n; ++u) {
        const ir::Inst& user = s.p.code[u];
        if (!user.live)
            continue;
        for (int e = 0; e < user.nsrc; ++e) {
            if (user.src[e].value != int(k))
                continue;
            const int w = IsTex(user.op) ? (user.op == Op::Tex || user.op == Op::TexGrad
                                                ? (s.a.samplerDim[size_t(user.var)] == 2 ? 2 : 3)
                                                : 4)
                          : user.op == Op::Dp3 || user.op == Op::Nrm           ? 3
                          : user.op == Op::Dp4                                 ? 4
                          : user.op == Op::Dp2Add && e < 2                     ? 2
                          : ir::IsScalarOp(user.op) || (user.op == Op::Dp2Add) ? 1
                          : user.op == Op::Kill                                ? 3
                                                                               : user.width;
            for (int c = 0; c < w; ++c)
                mask |= 1u << user.src[e].swz[size_t(c)];
        }
    }
    return mask;
}

// Inputs to the profile's input registers (one per semantic) with the components read.
void PlaceInputs(Scan& s) {
    Allocation& a = s.a;
    int nextInput = 0;
    std::map<std::pair<int, int>, Location> inputRegs;
    for (size_t k = 0; k < s.n; ++k) {
        const ir::Inst& i = s.p.code[k];
        if (!i.live || i.op != Op::Input)
            continue;
        const auto key = std::make_pair(i.usage, i.usageIndex);
        Location l;
        l.assigned = true;
        if (i.usage == kUsageVPos || i.usage == kUsageVFace) {
            l.type = D3DSPR_MISCTYPE;
            l.number = i.usage == kUsageVPos ? D3DSMO_POSITION : D3DSMO_FACE;
        } else if (s.prof.ps && !s.prof.sm3) {
            l.type = i.usage == int(shader::Usage::Color) ? D3DSPR_INPUT : D3DSPR_TEXTURE;
            l.number = DWORD(i.usageIndex);
        } else {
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
        const DWORD mask = InputMask(s, k);
        bool found = false;
        for (auto& io : a.inputs)
            if (io.usage == i.usage && io.index == i.usageIndex) {
                io.mask |= mask;
                found = true;
            }
        if (!found)
            a.inputs.push_back({i.usage, i.usageIndex, l, mask ? mask : 1u});
    }
}

// Outputs to the profile's output registers: rasteriser and texture-coordinate registers
// before SM3, numbered o# registers at vs_3_0, colour and depth registers in pixel shaders.
bool PlaceOutputs(Scan& s) {
    Allocation& a = s.a;
    const ProfileInfo& prof = s.prof;
    int nextOutput = 0;
    for (size_t k = 0; k < s.n; ++k) {
        const ir::Inst& i = s.p.code[k];
        if (!i.live || i.op != Op::Output)
            continue;
        Location l;
        l.assigned = true;
        const auto U = [](shader::Usage u) { return int(u); };
        if (prof.ps) {
            l.type = i.usage == U(shader::Usage::Depth) ? D3DSPR_DEPTHOUT : D3DSPR_COLOROUT;
            l.number = i.usage == U(shader::Usage::Depth) ? 0 : DWORD(i.usageIndex);
        } else if (prof.sm3) {
            l.type = D3DSPR_OUTPUT;
            l.number = DWORD(nextOutput++);
            if (l.number >= 12) {
                s.diag.Error(s.at, kTooManyRegisters, "too many vertex shader outputs");
                return false;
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
        a.outputs.push_back({i.usage, i.usageIndex, l, (1u << i.width) - 1});
    }
    return true;
}

// Values read only by one output, unswizzled, are computed straight into that output.
void CoalesceIntoOutputs(Scan& s) {
    int outIndex = 0;
    for (size_t k = 0; k < s.n; ++k) {
        const ir::Inst& i = s.p.code[k];
        if (!i.live || i.op != Op::Output)
            continue;
        const int v = i.src[0].value;
        const ir::Inst& d = s.p.code[size_t(v)];
        bool identity = !i.src[0].neg && d.width == i.width;
        for (int c = 0; c < i.width; ++c)
            identity &= i.src[0].swz[size_t(c)] == c;
        const bool allowed = s.outputsTakeArithmetic ? Coalescable(d.op) : false;
        if (identity && s.uses[size_t(v)] == 1 && allowed &&
            !(d.op == Op::Pack && !s.outputsTakeArithmetic))
            s.outputOf[size_t(v)] = outIndex;
        ++outIndex;
    }
}

// Values whose every component is read once by one pack are computed into the pack's
// components instead of a register of their own.
void CoalesceIntoPacks(Scan& s) {
    for (size_t k = 0; k < s.n; ++k) {
        const ir::Inst& i = s.p.code[k];
        if (!i.live || i.op != Op::Pack)
            continue;
        if (s.outputOf[k] >= 0 && !s.outputsTakeArithmetic)
            continue;
        for (int c = 0; c < i.nsrc; ++c) {
            const int v = i.src[c].value;
            const ir::Inst& d = s.p.code[size_t(v)];
            if (!Coalescable(d.op) || d.op == Op::Pack || s.home[size_t(v)].first >= 0)
                continue;
            // Every component of v is read exactly once by this pack, unnegated.
            std::array<int, 4> pos{-1, -1, -1, -1};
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
            for (int j = 0; j < d.width && ok; ++j)
                ok = pos[size_t(j)] >= 0;
            if (!ok || refs != s.uses[size_t(v)])
                continue;
            s.home[size_t(v)] = {int(k), 0};
            for (int j = 0; j < d.width; ++j)
                s.homePos[size_t(v)][size_t(j)] = uint8_t(pos[size_t(j)]);
        }
    }
}

// Takes `width` free components of the lowest temporary that has them: all in `fixedSlot` when
// that is >= 0, in components x.. in order when `identity` is required.
Location AllocateTemp(Scan& s, int width, int fixedSlot, bool identity) {
    for (size_t r = 0;; ++r) {
        if (r == s.busy.size())
            s.busy.push_back({false, false, false, false});
        auto& b = s.busy[r];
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
        for (int e = 0; e < 4 && c < width; ++e)
            if (!b[size_t(e)]) {
                b[size_t(e)] = true;
                l.slot[size_t(c++)] = uint8_t(e);
            }
        return l;
    }
}

// Frees the components of `l` once instruction `afterInst` has run.
void ReleaseAfter(Scan& s, size_t afterInst, const Location& l, int width) {
    if (l.type != D3DSPR_TEMP)
        return;
    for (int c = 0; c < width; ++c)
        s.freeAt[afterInst].push_back({int(l.number), l.slot[size_t(c)]});
}

// sin and cos of one angle share a sincos: cos in x, sin in y of one register.
void PairSinCos(Scan& s) {
    Allocation& a = s.a;
    a.sinCosPartner.assign(s.n, -1);
    if (s.prof.major < 2)
        return;
    std::map<std::tuple<int, int, bool>, int> seen[2];
    for (size_t k = 0; k < s.n; ++k) {
        const ir::Inst& i = s.p.code[k];
        if (!i.live || s.uses[k] == 0 || (i.op != Op::Sin && i.op != Op::Cos))
            continue;
        const auto key = std::make_tuple(i.src[0].value, int(i.src[0].swz[0]), i.src[0].neg);
        const int self = i.op == Op::Cos ? 0 : 1;
        auto it = seen[1 - self].find(key);
        if (it != seen[1 - self].end() && a.sinCosPartner[size_t(it->second)] < 0) {
            a.sinCosPartner[k] = it->second;
            a.sinCosPartner[size_t(it->second)] = int(k);
        } else {
            seen[self][key] = int(k);
        }
    }
}

// The location of value `k`, which a pack coalesced into its components: the pack gets its
// register (or output) on the first of its components to be placed.
Location PlaceInPack(Scan& s, size_t k) {
    Allocation& a = s.a;
    const size_t pk = size_t(s.home[k].first);
    if (!a.loc[pk].assigned) {
        const ir::Inst& pack = s.p.code[pk];
        if (s.outputOf[pk] >= 0) {
            Location o = a.outputs[size_t(s.outputOf[pk])].reg;
            o.slot = {0, 1, 2, 3};
            a.loc[pk] = o;
            a.coalescedIntoOutput[pk] = true;
        } else if (s.loopVarOf[pk] >= 0) {
            a.loc[pk] = a.loopVarReg[size_t(s.loopVarOf[pk])];
        } else {
            a.loc[pk] = AllocateTemp(s, pack.width, -1, true);
            ReleaseAfter(s, size_t(std::max(s.lastUse[pk], int(pk))), a.loc[pk], pack.width);
        }
    }
    const Location pl = a.loc[pk];
    Location l = pl;
    const int width = s.p.code[k].width;
    for (int j = 0; j < 4; ++j)
        l.slot[size_t(j)] = pl.slot[s.homePos[k][size_t(std::min(j, width - 1))]];
    return l;
}

// Loop variables (what a real loop or branch carries) without their movs: a read after which
// the variable is never written again is the variable's register itself, and a value written
// to a variable by its only use is computed straight into the variable's register when nothing
// between the two reads the variable, writes it, or branches (for a pack, from the first of
// the components computed into it).
void CoalesceIntoLoopVars(Scan& s) {
    Allocation& a = s.a;
    a.loopVarInPlace.assign(s.n, false);
    std::vector<int> lastWrite(s.p.loopVarWidth.size(), -1);
    std::vector<size_t> start(s.n); // where a value's register starts being written
    for (size_t k = 0; k < s.n; ++k) {
        const ir::Inst& i = s.p.code[k];
        if (i.live && i.op == Op::VarWrite)
            lastWrite[size_t(i.reg)] = int(k);
        start[k] = k;
        if (s.home[k].first >= 0)
            start[size_t(s.home[k].first)] = std::min(start[size_t(s.home[k].first)], k);
    }
    for (size_t k = 0; k < s.n; ++k) {
        const ir::Inst& i = s.p.code[k];
        if (!i.live)
            continue;
        if (i.op == Op::VarRead && lastWrite[size_t(i.reg)] < int(k)) {
            a.loopVarInPlace[k] = true;
            continue;
        }
        if (i.op != Op::VarWrite)
            continue;
        const ir::Src& src = i.src[0];
        const size_t v = size_t(src.value);
        const ir::Inst& d = s.p.code[v];
        bool ok = s.uses[v] == 1 && Coalescable(d.op) && !src.neg && d.width == i.width &&
                  i.width == s.p.loopVarWidth[size_t(i.reg)] && s.outputOf[v] < 0 &&
                  s.home[v].first < 0 && s.loopVarOf[v] < 0;
        for (int c = 0; ok && c < i.width; ++c)
            ok = src.swz[size_t(c)] == c;
        for (size_t m = start[v] + 1; ok && m < k; ++m) {
            const ir::Inst& between = s.p.code[m];
            ok = !between.live || (!ir::IsFlow(between.op) &&
                                   !((between.op == Op::VarRead || between.op == Op::VarWrite) &&
                                     between.reg == i.reg));
        }
        if (ok) {
            s.loopVarOf[v] = i.reg;
            a.loopVarInPlace[k] = true;
        }
    }
}

// Both halves of a sincos pair at once, in x and y of a register with both free.
Location PlaceSinCosPair(Scan& s, size_t k) {
    Allocation& a = s.a;
    const ir::Inst& i = s.p.code[k];
    const size_t other = size_t(a.sinCosPartner[k]);
    size_t r = 0;
    for (;; ++r) {
        if (r == s.busy.size())
            s.busy.push_back({false, false, false, false});
        if (!s.busy[r][0] && !s.busy[r][1])
            break;
    }
    s.busy[r][0] = s.busy[r][1] = true;
    const bool cos = i.op == Op::Cos;
    Location l;
    l.type = D3DSPR_TEMP;
    l.number = DWORD(r);
    l.assigned = true;
    const uint8_t mine = cos ? 0 : 1, theirs = cos ? 1 : 0;
    l.slot = {mine, mine, mine, mine};
    Location o = l;
    o.slot = {theirs, theirs, theirs, theirs};
    a.loc[other] = o;
    ReleaseAfter(s, size_t(std::max(s.lastUse[k], int(k))), l, 1);
    ReleaseAfter(s, size_t(std::max(s.lastUse[other], int(other))), o, 1);
    return l;
}

// Every computed value to temporary components by a linear scan, freeing each value's
// components after its last use.
void AssignTemporaries(Scan& s) {
    Allocation& a = s.a;
    const ProfileInfo& prof = s.prof;
    // Loop variables keep one register each for the whole program.
    for (int w : s.p.loopVarWidth)
        a.loopVarReg.push_back(AllocateTemp(s, w, -1, true));
    PairSinCos(s);
    for (size_t k = 0; k < s.n; ++k) {
        const ir::Inst& i = s.p.code[k];
        if (i.live && NeedsTemp(i.op) && s.uses[k] > 0) {
            Location l;
            if (i.op == Op::VarRead && a.loopVarInPlace[k]) {
                l = a.loopVarReg[size_t(i.reg)];
            } else if (s.loopVarOf[k] >= 0) {
                l = a.loopVarReg[size_t(s.loopVarOf[k])];
            } else if (s.outputOf[k] >= 0) {
                l = a.outputs[size_t(s.outputOf[k])].reg;
                l.slot = {0, 1, 2, 3};
                a.coalescedIntoOutput[k] = true;
            } else if (s.home[k].first >= 0) {
                l = PlaceInPack(s, k);
            } else if ((i.op == Op::Pack || a.sinCosPartner[k] >= 0) && a.loc[k].assigned) {
                l = a.loc[k];
            } else if (a.sinCosPartner[k] >= 0) {
                l = PlaceSinCosPair(s, k);
            } else {
                const bool identity = IsTex(i.op) || i.op == Op::Nrm;
                int fixed = -1;
                if ((i.op == Op::Sin || i.op == Op::Cos) && prof.major >= 2)
                    fixed = i.op == Op::Cos ? 0 : 1;
                const int width = IsTex(i.op) ? 4 : i.width;
                l = AllocateTemp(s, width, fixed, identity);
                ReleaseAfter(s, size_t(std::max(s.lastUse[k], int(k))), l, width);
            }
            a.loc[k] = l;
        }
        for (const auto& [r, c] : s.freeAt[k])
            s.busy[size_t(r)][size_t(c)] = false;
    }
}

// The temporaries used against the profile's file, keeping one more as the emitter's scratch
// register when it fits.
bool CheckTemporaries(Scan& s) {
    Allocation& a = s.a;
    a.temps = int(s.busy.size());
    a.scratch = a.temps;
    if (a.temps + 1 <= s.prof.temps)
        return true;
    // The scratch register is only needed by a few instruction forms; check the strict count.
    if (a.temps > s.prof.temps) {
        s.diag.Error(s.at, kTooManyRegisters,
                     "too many temporary registers: " + std::to_string(a.temps) + " used, " +
                         ProfileName(s.prof.profile) + " allows " + std::to_string(s.prof.temps));
        return false;
    }
    a.scratch = -1;
    return true;
}

} // namespace

Allocation AllocateRegisters(const ir::Program& p, const ProfileInfo& prof, Diagnostics& diag,
                             const SourceLoc& at) {
    Allocation a;
    Scan s(p, prof, diag, at, a);
    a.loc.resize(s.n);
    a.coalescedIntoOutput.assign(s.n, false);
    a.uniformBase.assign(p.uniforms.size(), -1);
    a.uniformUsed.assign(p.uniforms.size(), false);
    a.uniformRegisters.assign(p.uniforms.size(), 0);
    a.samplerDim.assign(p.uniforms.size(), 2);

    CountUses(s);
    ExtendAcrossLoops(s);
    if (!PlaceUniforms(s) || !PlaceLoopCounts(s) || !PlaceLiterals(s))
        return a;
    PlaceInputs(s);
    if (!PlaceOutputs(s))
        return a;
    CoalesceIntoOutputs(s);
    CoalesceIntoPacks(s);
    CoalesceIntoLoopVars(s);
    AssignTemporaries(s);
    a.ok = CheckTemporaries(s);
    return a;
}

} // namespace pd::hlsl
