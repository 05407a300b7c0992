// Dead code, multiply-add fusion and move folding over the IR, in that order.
#include "platform/hlsl/Optimizer.h"

#include <vector>

namespace pd::hlsl {

using ir::Op;

// Sets the roots first, then walks backwards once. One pass is enough as long as operands sit at
// lower indices than their users: a user is marked before its operands are reached.
void RemoveDeadCode(ir::Program& p) {
    for (ir::Inst& i : p.code)
        i.live = i.op == Op::Output || i.op == Op::Kill || i.op == Op::VarWrite || ir::IsFlow(i.op);
    for (int k = int(p.code.size()) - 1; k >= 0; --k) {
        const ir::Inst& i = p.code[size_t(k)];
        if (!i.live)
            continue;
        for (int s = 0; s < i.nsrc; ++s)
            p.code[size_t(i.src[s].value)].live = true;
    }
}

namespace {

// add(mul(a, b), c) with the product used only there becomes mad(a, b, c).
void FuseMultiplyAdds(ir::Program& p) {
    // Only live readers count, so liveness must be current here; a dead reader would otherwise
    // block a fusion.
    std::vector<int> uses(p.code.size(), 0);
    for (const ir::Inst& i : p.code)
        if (i.live)
            for (int s = 0; s < i.nsrc; ++s)
                ++uses[size_t(i.src[s].value)];
    for (ir::Inst& i : p.code) {
        if (!i.live || i.op != Op::Add)
            continue;
        for (int s = 0; s < 2; ++s) {
            ir::Inst& m = p.code[size_t(i.src[s].value)];
            // A saturated product has to stay separate, because its clamp happens before the
            // addition and a mad has no place for it.
            if (m.op != Op::Mul || m.sat || !m.live || uses[size_t(i.src[s].value)] != 1)
                continue;
            ir::Src a = m.src[0], b = m.src[1];
            for (int c = 0; c < 4; ++c) {
                // Composes the two swizzles. If the add reads the product as .yxzw, component 0
                // comes from product component 1, so it takes entry 1 of each factor's own
                // swizzle.
                const int from = i.src[s].swz[size_t(c)];
                a.swz[size_t(c)] = m.src[0].swz[size_t(from)];
                b.swz[size_t(c)] = m.src[1].swz[size_t(from)];
            }
            // Negating a product equals negating one factor. The inequality acts as exclusive or,
            // so two negations cancel.
            a.neg = a.neg != i.src[s].neg;
            // Copied before src[0] and src[1] are overwritten; with s == 1 the addend is the old
            // src[0].
            const ir::Src addend = i.src[1 - s];
            i.op = Op::Mad;
            i.nsrc = 3;
            i.src[0] = a;
            i.src[1] = b;
            i.src[2] = addend;
            m.live = false;
            break;
        }
    }
}

// mov_sat of a value used once becomes the saturate modifier of the instruction computing it;
// plain identity moves disappear.
void FuseMoves(ir::Program& p, bool canSaturate) {
    std::vector<int> uses(p.code.size(), 0);
    for (const ir::Inst& i : p.code)
        if (i.live)
            for (int s = 0; s < i.nsrc; ++s)
                ++uses[size_t(i.src[s].value)];
    // Maps each value to the one that replaces it. Operands are rewritten before an instruction is
    // examined, so chains collapse: if 5 moves 3 and 7 moves 5, then 7 already reads 3.
    std::vector<int> remap(p.code.size());
    for (size_t k = 0; k < remap.size(); ++k)
        remap[k] = int(k);
    for (size_t k = 0; k < p.code.size(); ++k) {
        ir::Inst& i = p.code[k];
        for (int s = 0; s < i.nsrc; ++s)
            i.src[s].value = remap[size_t(i.src[s].value)];
        if (!i.live || i.op != Op::Mov)
            continue;
        const ir::Src& src = i.src[0];
        bool identity = !src.neg;
        for (int c = 0; c < i.width; ++c)
            identity &= src.swz[c] == c;
        ir::Inst& def = p.code[size_t(src.value)];
        if (!identity || def.width != i.width)
            continue;
        const bool arithmetic = ir::IsPure(def.op) && def.op != Op::Pack;
        if (!i.sat && def.op != Op::Const && def.op != Op::Uniform && def.op != Op::Input) {
            remap[k] = src.value;
            i.live = false;
            continue;
        }
        if (i.sat && canSaturate && arithmetic && uses[size_t(src.value)] == 1 && !def.sat) {
            def.sat = true;
            remap[k] = src.value;
            i.live = false;
        }
    }
}

} // namespace

void Optimize(ir::Program& p, bool canSaturate, bool optimize) {
    RemoveDeadCode(p);
    if (optimize) {
        FuseMultiplyAdds(p);
        // Fusion leaves products dead and changes operands, so liveness is computed again before
        // the moves are looked at.
        RemoveDeadCode(p);
    }
    FuseMoves(p, canSaturate);
    RemoveDeadCode(p);
}

} // namespace pd::hlsl
