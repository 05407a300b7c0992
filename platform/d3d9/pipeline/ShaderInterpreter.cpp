// Execution of shader programs on lanes: 64 vertices of a batch, or the 16 quads of a pixel
// batch. Every register is four arrays of lanes; an instruction fetches its sources (pointers
// into register files, or broadcast/modified copies in scratch space), computes a result over
// all lanes and writes it under the execution mask, the write mask and the predicate.
// Instructions with a lane form (ShaderProgram::lanes) run that form instead whenever every
// lane is active: rows of them at once, straight from slot to slot.
//
// Flow control keeps one lane mask: if/else/endif narrow it (a uniform condition is the same
// code with an all-or-nothing mask), loops keep the lanes that broke out until the loop ends,
// calls restore the mask on return. Bodies whose mask is empty are skipped.
#include "platform/d3d9/pipeline/ShaderInterpreter.h"
#include "platform/d3d9/pipeline/ShaderExec.h"
#include "platform/d3d9/pipeline/simd/Kernels.h"

#include "platform/d3d9/pipeline/LaneLoops.h"
#include "platform/d3d9/shader/Bytecode.h"
#include "platform/d3d9/pipeline/simd/Simd.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

#if PD_SIMD_X86
#include <immintrin.h>
#endif

namespace pd::d3d9::pipeline {

// Runs one batch of vertices or pixel quads through a shader program. RunVertexShader and
// RunPixelShader take the calling thread's ShaderExec, have Prepare reset it and load the
// constants, bind the inputs, call Run, then copy the results to the caller's batch. Run hands a
// program that is one unbroken row of lane ops to the kernel and gives the rest to Execute, which
// walks the ops with a lane mask. There an op goes through Fetch, a computation into e.result, and
// Write. The ShaderExec outlives the batch, so a register not cleared or written beforehand still
// holds values from an earlier run.
float shader::Exp2(float x) {
    return std::exp2(x);
}

float shader::Log2Abs(float x) {
    const float v = std::fabs(x);
    // Zero gives a large finite value where std::log2 would give minus infinity, so a later
    // multiplication by zero yields zero and not NaN.
    return v != 0.0f ? std::log2(v) : -FLT_MAX;
}

namespace {

using namespace shader;

// Ifs, loops and calls share this one stack. When it is full, an if or a loop ends the run and a
// call is skipped.
constexpr int kStackDepth = 64;
constexpr long kInstructionBudget = 1L << 22; // per run; guards against runaway programs

// A fetched operand: one lane array per component, with swizzle and modifier already applied. The
// pointers may lead straight into a register or into the scratch block given to Fetch, so they
// hold good until that register is written or that block is fetched into again.
struct Src {
    const float* c[4];
};

using Exec = ShaderExec;

// Builds the table through which lane ops address registers by number: four consecutive entries
// per register, one per component, so component c of temp t is at kTemp + 4 * t + c. The entries
// point into this same object, so a ShaderExec must not be copied or moved once the table is
// built.
void InitSlots(Exec& e) {
    std::memset(e.zero, 0, sizeof(e.zero));
    float** s = e.slot;
    for (int c = 0; c < 4; ++c) {
        for (int t = 0; t < kTemps; ++t) {
            s[lane::kTemp + 4 * t + c] = e.r[t][c];
        }
        for (int o = 0; o < kOutputs; ++o) {
            s[lane::kOutput + 4 * o + c] = e.out[o][c];
        }
        for (int m = 0; m < 2; ++m) {
            s[lane::kMisc + 4 * m + c] = e.misc[m][c];
        }
        s[lane::kResult + c] = e.result[c];
        for (int t = 0; t < kMaxTargets; ++t) {
            // Colour slots start at the sink, which absorbs writes; RunPixelShader points the
            // slots of the targets a program writes at the batch.
            s[lane::kColor + 4 * t + c] = e.sink;
        }
        for (int i = 0; i < kInputs; ++i) {
            // Inputs read zero until BindInputs gives them an array. The zero array is shared by
            // many slots, so nothing may write through them.
            s[lane::kInput + 4 * i + c] = e.zero;
        }
    }
    s[lane::kZero] = e.zero;
    for (int i = 0; i < 4 * lane::kSources; ++i) {
        s[lane::kScratch + i] = e.laneScratch[i];
    }
    s[lane::kTmp] = e.tmp;
    s[lane::kSink] = e.sink;
    s[lane::kDepth] = e.oDepth;
    for (int i = 0; i < lane::kBankSize; ++i) {
        s[lane::kBank + i] = e.bank[i];
    }
    e.slotsReady = true;
}

// Returns the one ShaderExec of this thread, building its slot table on first use. Keeping it
// between batches lets Prepare reuse the constant bank, but it also means that a second shader run
// must not start on this thread while one is in progress.
Exec& ThreadExec() {
    thread_local Exec e;
    if (!e.slotsReady) {
        InitSlots(e);
    }
    return e;
}

inline uint64_t LaneMask(int n) {
    // Shifting a 64-bit value by 64 is undefined, so a full batch takes its own branch. For 16
    // lanes the result is 0xFFFF, for 0 lanes it is 0.
    return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}

inline float Sat(float x) {
    // The first comparison fails for NaN, so NaN saturates to 0. Swapping the tests around could
    // let it through.
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

inline void Broadcast(float* dst, float v, int n) {
    for (int l = 0; l < n; ++l) {
        dst[l] = v;
    }
}

// ---- operands -------------------------------------------------------------------------------

Src Fetch(Exec& e, const ShaderSource& s, float (*sc)[L], int indexOffset = 0) {
    // Registers are returned by pointer, so a swizzle costs nothing: it only picks which component
    // array each pointer names. Constants and predicates have no lane array of their own and are
    // spread into `sc`. Operands that must be alive together therefore need different scratch
    // blocks.
    Src r{};
    const int n = e.n;
    const int index = s.index + indexOffset;
    switch (s.file) {
    case D3DSPR_TEMP:
        for (int c = 0; c < 4; ++c) {
            // A register number out of range reads zero, here and in the cases below, and does not
            // touch memory outside the file.
            r.c[c] = index < kTemps ? e.r[index][s.swizzle[c]] : e.zero;
        }
        break;
    case D3DSPR_INPUT: {
        // Relative input addressing uses the loop counter aL, one value for the whole batch. It
        // can be negative, hence the check at both ends.
        const int i = index + (s.relative ? e.aL : 0);
        for (int c = 0; c < 4; ++c) {
            r.c[c] = (i >= 0 && i < kInputs) ? e.in[i][s.swizzle[c]] : e.zero;
        }
        break;
    }
    case D3DSPR_CONST:
        if (s.relative && s.relFile == D3DSPR_ADDR) {
            // Each lane has its own address.
            const int* a = e.a0[s.relComponent];
            for (int c = 0; c < 4; ++c) {
                float* d = sc[c];
                const int comp = s.swizzle[c];
                for (int l = 0; l < n; ++l) {
                    const int i = index + a[l];
                    // The range is checked per lane since a0 may differ in each. With index 10,
                    // lanes holding a0 = 2 and a0 = -11 read constant 12 and 0.0.
                    d[l] = (i >= 0 && i < 256) ? e.k->f[i][comp] : 0.0f;
                }
                r.c[c] = d;
            }
        } else {
            // Without a0 the index is the same for the whole batch, so one constant is looked up
            // and spread over the lanes.
            const int i = index + (s.relative ? e.aL : 0);
            for (int c = 0; c < 4; ++c) {
                const float v = (i >= 0 && i < 256) ? e.k->f[i][s.swizzle[c]] : 0.0f;
                Broadcast(sc[c], v, n);
                r.c[c] = sc[c];
            }
        }
        break;
    case D3DSPR_CONSTINT:
        for (int c = 0; c < 4; ++c) {
            Broadcast(sc[c], index < 16 ? static_cast<float>(e.k->i[index][s.swizzle[c]]) : 0.0f,
                      n);
            r.c[c] = sc[c];
        }
        break;
    case D3DSPR_CONSTBOOL:
        for (int c = 0; c < 4; ++c) {
            Broadcast(sc[c], index < 16 && e.k->b[index] ? 1.0f : 0.0f, n);
            r.c[c] = sc[c];
        }
        break;
    case D3DSPR_LOOP:
        for (int c = 0; c < 4; ++c) {
            Broadcast(sc[c], static_cast<float>(e.aL), n);
            r.c[c] = sc[c];
        }
        break;
    case D3DSPR_MISCTYPE:
        for (int c = 0; c < 4; ++c) {
            r.c[c] = index < 2 ? e.misc[index][s.swizzle[c]] : e.zero;
        }
        break;
    case D3DSPR_PREDICATE:
        for (int c = 0; c < 4; ++c) {
            const uint64_t m = e.p0[s.swizzle[c]];
            for (int l = 0; l < n; ++l) {
                // As an operand, a predicate bit becomes 1.0 or 0.0. Conditions do not come this
                // way; they use the bits through ConditionMask and PredicateMask.
                sc[c][l] = (m >> l) & 1 ? 1.0f : 0.0f;
            }
            r.c[c] = sc[c];
        }
        break;
    default:
        for (int c = 0; c < 4; ++c) {
            r.c[c] = e.zero;
        }
        break;
    }
    // The modified values go to scratch so that the register itself stays as it was. Where the
    // operand is already in scratch, source and target are the same array, which works because
    // each lane depends on itself alone. Modifier 4, the inversion of a predicate, is handled by
    // PredicateMask and ConditionMask.
    if (s.modifier >= 1 && s.modifier <= 3) {
        for (int c = 0; c < 4; ++c) {
            const float* src = r.c[c];
            float* d = sc[c];
            switch (s.modifier) {
            case 1:
                for (int l = 0; l < n; ++l) {
                    d[l] = -src[l];
                }
                break;
            case 2:
                for (int l = 0; l < n; ++l) {
                    d[l] = std::fabs(src[l]);
                }
                break;
            default:
                for (int l = 0; l < n; ++l) {
                    d[l] = -std::fabs(src[l]);
                }
                break;
            }
            r.c[c] = d;
        }
    }
    return r;
}

// Lanes where the predicate lets component c be written.
inline uint64_t PredicateMask(const Exec& e, const ShaderOp& op, int c) {
    if (!op.predicated) {
        // The result may have bits set beyond the lanes in use; WriteLanes and SETP cut it down
        // with e.all.
        return ~uint64_t{0};
    }
    const uint64_t m = e.p0[op.predicate.swizzle[c]];
    return op.predicate.modifier == 4 ? ~m : m;
}

// Copies `src` to `dst` in the lanes of `mask`, saturating on request. The arrays must not
// overlap, as the full case uses memcpy.
void WriteLanes(float* dst, const float* src, uint64_t mask, bool sat, const Exec& e) {
    const int n = e.n;
    // When the mask covers the lanes in use, the whole array is written without looking at bits.
    // Otherwise the set bits are visited one by one, lowest first, and the remaining lanes keep
    // their old value.
    if ((mask & e.all) == e.all) {
        if (sat) {
            for (int l = 0; l < n; ++l) {
                dst[l] = Sat(src[l]);
            }
        } else {
            std::memcpy(dst, src, sizeof(float) * static_cast<size_t>(n));
        }
        return;
    }
    for (uint64_t m = mask & e.all; m; m &= m - 1) {
        const int l = std::countr_zero(m);
        dst[l] = sat ? Sat(src[l]) : src[l];
    }
}

// Writes e.result's components of the destination mask.
void Write(Exec& e, const ShaderOp& op, uint64_t active) {
    // Writing happens after the whole instruction has been computed into e.result. That lets a
    // destination also be a source: mov r0, r0.yxzw reads the old x and y before either is
    // replaced.
    const ShaderDest& d = op.dst;
    for (int c = 0; c < 4; ++c) {
        if (!(d.mask & (1u << c))) {
            continue;
        }
        const uint64_t mask = active & PredicateMask(e, op, c);
        if (!mask) {
            continue;
        }
        // A destination out of range, or a colour output when no batch is bound, leaves this null
        // and the write is dropped.
        float* dst = nullptr;
        switch (d.file) {
        case D3DSPR_TEMP:
            dst = d.index < kTemps ? e.r[d.index][c] : nullptr;
            break;
        case D3DSPR_OUTPUT: {
            const int i = d.index + (d.relative ? e.aL : 0);
            dst = (i >= 0 && i < kOutputs) ? e.out[i][c] : nullptr;
            break;
        }
        case D3DSPR_COLOROUT:
            dst = (e.color && d.index < kMaxTargets) ? e.color[d.index][c] : nullptr;
            break;
        case D3DSPR_DEPTHOUT:
            dst = c == 0 ? e.oDepth : nullptr;
            break;
        case D3DSPR_ADDR: {
            // mova rounds to the nearest integer; vs_1_1's mov to a0 rounds down.
            const bool floorOnly = op.opcode == D3DSIO_MOV;
            for (uint64_t m = mask & e.all; m; m &= m - 1) {
                const int l = std::countr_zero(m);
                const float v = e.result[c][l];
                const float rounded = floorOnly ? std::floor(v) : std::floor(v + 0.5f);
                // NaN and infinity become address 0. The clamp comes before the cast because
                // converting a float outside the int range is undefined, and it leaves Fetch room
                // to add a register index without overflow.
                e.a0[c][l] = std::isfinite(rounded)
                                 ? static_cast<int>(std::clamp(rounded, -65536.0f, 65536.0f))
                                 : 0;
            }
            // The address register holds ints and has been written here, so the float path below
            // is skipped.
            continue;
        }
        default:
            break;
        }
        if (dst) {
            WriteLanes(dst, e.result[c], mask, d.saturate, e);
        }
    }
}

// ---- arithmetic -------------------------------------------------------------------------------

template <typename F> inline void Each(Exec& e, const ShaderOp& op, F f) {
    // Calls f(component, lane) for the components in the destination mask and stores into
    // e.result. Components outside the mask keep values from an earlier instruction, which is
    // harmless as long as Write runs with the same mask or a narrower one.
    for (int c = 0; c < 4; ++c) {
        if (op.dst.mask & (1u << c)) {
            float* r = e.result[c];
            for (int l = 0; l < e.n; ++l) {
                r[l] = f(c, l);
            }
        }
    }
}

// Copies one scalar per lane into the masked components. `v` must lie outside e.result because of
// the memcpy; the dot products build it in e.rows.
inline void Replicate(Exec& e, const ShaderOp& op, const float* v) {
    for (int c = 0; c < 4; ++c) {
        if (op.dst.mask & (1u << c)) {
            std::memcpy(e.result[c], v, sizeof(float) * static_cast<size_t>(e.n));
        }
    }
}

// `func` is the comparison code carried in the op's controls. With a NaN operand NE is true and
// the other comparisons are false.
inline bool CompareLane(uint8_t func, float a, float b) {
    switch (func) {
    case D3DSPC_GT:
        return a > b;
    case D3DSPC_EQ:
        return a == b;
    case D3DSPC_GE:
        return a >= b;
    case D3DSPC_LT:
        return a < b;
    case D3DSPC_NE:
        return a != b;
    case D3DSPC_LE:
        return a <= b;
    default:
        return false;
    }
}

// Matrix ops: rows are consecutive registers of the second source.
void MatrixOp(Exec& e, const ShaderOp& op, int rows, int columns) {
    const Src v = Fetch(e, op.src[0], e.scratch[0]);
    for (int i = 0; i < rows; ++i) {
        // The row number is added to the register index, so a matrix at c4 is read from c4, c5 and
        // so on. Each row may reuse the same scratch block because it is consumed before the next
        // fetch; the vector sits in another block and survives the loop.
        const Src m = Fetch(e, op.src[1], e.scratch[1], i);
        // Row i produces destination component i, one dot product per lane.
        float* r = e.rows[i][0];
        for (int l = 0; l < e.n; ++l) {
            float sum = v.c[0][l] * m.c[0][l] + v.c[1][l] * m.c[1][l] + v.c[2][l] * m.c[2][l];
            if (columns == 4) {
                sum += v.c[3][l] * m.c[3][l];
            }
            r[l] = sum;
        }
    }
    for (int c = 0; c < 4; ++c) {
        if (op.dst.mask & (1u << c)) {
            if (c < rows) {
                std::memcpy(e.result[c], e.rows[c][0], sizeof(float) * static_cast<size_t>(e.n));
            }
        }
    }
}

// ---- texture lookups --------------------------------------------------------------------------

void TextureOp(Exec& e, const ShaderOp& op, uint64_t active) {
    const ShaderSource& samplerSrc = op.src[1];
    const int s = samplerSrc.index;
    // With no such sampler slot, or no units given for this shader stage, the destination is left
    // unchanged.
    if (s >= 16 || !e.units) {
        return;
    }
    const SamplerUnit& unit = e.units[s];
    const Src c = Fetch(e, op.src[0], e.scratch[0]);
    Src ddx{}, ddy{};
    if (op.opcode == D3DSIO_TEXLDD) {
        // Gradients go to blocks 2 and 3 so that the coordinates in block 0 stay intact.
        ddx = Fetch(e, op.src[2], e.scratch[2]);
        ddy = Fetch(e, op.src[3], e.scratch[3]);
    }
    // Control bits 1 and 2 select projection and bias, and apply to plain TEX.
    const bool project = op.opcode == D3DSIO_TEX && (op.controls & 1);
    const bool bias = op.opcode == D3DSIO_TEX && (op.controls & 2);
    const int dims = CoordinateDims(unit);
    for (int q = 0; q * 4 < e.n; ++q) {
        const uint64_t quad = (active >> (4 * q)) & 0xF;
        if (!quad) {
            continue;
        }
        float u[4], v[4], w[4];
        // Coordinates are gathered for the four lanes even if some are inactive, because QuadLod
        // takes differences between them. Projection must come first for the same reason: the
        // level depends on the divided coordinates. A lane (2, 4, 0, 4) samples at (0.5, 1).
        for (int k = 0; k < 4; ++k) {
            const int l = 4 * q + k;
            u[k] = c.c[0][l];
            v[k] = c.c[1][l];
            w[k] = c.c[2][l];
            if (project) {
                const float inv = 1.0f / c.c[3][l];
                u[k] *= inv;
                v[k] *= inv;
                w[k] *= inv;
            }
        }
        float quadLod = 0.0f;
        // The derivative work is skipped when the filters cannot tell one level from another.
        if (op.opcode == D3DSIO_TEX && LodMatters(unit)) {
            quadLod = QuadLod(unit, u, v, w, dims);
        }
        float lods[4];
        for (int k = 0; k < 4; ++k) {
            const int l = 4 * q + k;
            float lod;
            if (op.opcode == D3DSIO_TEXLDL) {
                lod = c.c[3][l];
            } else if (op.opcode == D3DSIO_TEXLDD) {
                const float gx[3] = {ddx.c[0][l], ddx.c[1][l], ddx.c[2][l]};
                const float gy[3] = {ddy.c[0][l], ddy.c[1][l], ddy.c[2][l]};
                lod = GradientLod(unit, gx, gy, dims);
            } else {
                lod = quadLod + (bias ? c.c[3][l] : 0.0f);
            }
            // The sampler's own bias is added on the three routes: explicit level, gradients and
            // quad derivatives.
            lods[k] = lod + unit.lodBias;
        }
        float texel[4][4];
        unit.sampleQuad(unit, u, v, w, lods, static_cast<uint32_t>(quad), texel);
        for (int k = 0; k < 4; ++k) {
            if (!(quad & (1u << k))) {
                continue;
            }
            const int l = 4 * q + k;
            for (int ch = 0; ch < 4; ++ch) {
                // The swizzle on the sampler operand reorders the fetched channels, and lanes
                // outside the quad's mask are not stored.
                e.result[ch][l] = texel[samplerSrc.swizzle[ch]][k];
            }
        }
    }
    Write(e, op, active);
}

// Differences within a 2x2 quad, whose lanes 0 to 3 sit at (0,0), (1,0), (0,1) and (1,1). For
// values 1, 3, 2, 6 the x form gives 2, 2, 4, 4 and the y form 1, 3, 1, 3. Both lanes of a pair
// receive the same difference, and inactive lanes take part with whatever their register holds.
void Derivative(Exec& e, const ShaderOp& op, bool dx) {
    const Src a = Fetch(e, op.src[0], e.scratch[0]);
    for (int c = 0; c < 4; ++c) {
        if (!(op.dst.mask & (1u << c))) {
            continue;
        }
        const float* v = a.c[c];
        float* r = e.result[c];
        for (int q = 0; q * 4 < e.n; ++q) {
            const float* p = v + 4 * q;
            float* o = r + 4 * q;
            if (dx) {
                o[0] = o[1] = p[1] - p[0];
                o[2] = o[3] = p[3] - p[2];
            } else {
                o[0] = o[2] = p[2] - p[0];
                o[1] = o[3] = p[3] - p[1];
            }
        }
    }
}

// Computes one instruction on the lanes in use and lets Write apply the masks. An op that also has
// a lane form still comes here when some lanes are inactive, so the two forms need to agree on
// results.
void Arithmetic(Exec& e, const ShaderOp& op, uint64_t active) {
    // Vertex shaders below 2.0 give EXPP and LOGP a different result per component; later versions
    // replicate one scalar.
    const bool vs11 = !e.prog->pixel && e.prog->versionNumber < 0x0200;
    Src a{}, b{}, c{};
    auto fetch = [&](int count) {
        if (count > 0) {
            a = Fetch(e, op.src[0], e.scratch[0]);
        }
        if (count > 1) {
            b = Fetch(e, op.src[1], e.scratch[1]);
        }
        if (count > 2) {
            c = Fetch(e, op.src[2], e.scratch[2]);
        }
    };
    const int n = e.n;
    switch (op.opcode) {
    case D3DSIO_MOV:
    case D3DSIO_MOVA:
        fetch(1);
        Each(e, op, [&](int k, int l) { return a.c[k][l]; });
        break;
    case D3DSIO_ADD:
        fetch(2);
        Each(e, op, [&](int k, int l) { return a.c[k][l] + b.c[k][l]; });
        break;
    case D3DSIO_SUB:
        fetch(2);
        Each(e, op, [&](int k, int l) { return a.c[k][l] - b.c[k][l]; });
        break;
    case D3DSIO_MUL:
        fetch(2);
        Each(e, op, [&](int k, int l) { return a.c[k][l] * b.c[k][l]; });
        break;
    case D3DSIO_MAD:
        fetch(3);
        Each(e, op, [&](int k, int l) { return a.c[k][l] * b.c[k][l] + c.c[k][l]; });
        break;
    case D3DSIO_MIN:
        fetch(2);
        // A NaN in either operand makes the comparison false and so selects the second operand.
        // MAX below behaves the same way, so swapping operands would change results.
        Each(e, op, [&](int k, int l) { return a.c[k][l] < b.c[k][l] ? a.c[k][l] : b.c[k][l]; });
        break;
    case D3DSIO_MAX:
        fetch(2);
        Each(e, op, [&](int k, int l) { return a.c[k][l] >= b.c[k][l] ? a.c[k][l] : b.c[k][l]; });
        break;
    case D3DSIO_SLT:
        fetch(2);
        Each(e, op, [&](int k, int l) { return a.c[k][l] < b.c[k][l] ? 1.0f : 0.0f; });
        break;
    case D3DSIO_SGE:
        fetch(2);
        Each(e, op, [&](int k, int l) { return a.c[k][l] >= b.c[k][l] ? 1.0f : 0.0f; });
        break;
    case D3DSIO_ABS:
        fetch(1);
        Each(e, op, [&](int k, int l) { return std::fabs(a.c[k][l]); });
        break;
    case D3DSIO_FRC:
        fetch(1);
        // The fraction is measured from the floor, so it is not negative for negative input: -1.25
        // gives 0.75.
        Each(e, op, [&](int k, int l) { return a.c[k][l] - std::floor(a.c[k][l]); });
        break;
    case D3DSIO_SGN:
        fetch(1);
        Each(e, op, [&](int k, int l) {
            const float x = a.c[k][l];
            return x > 0.0f ? 1.0f : x < 0.0f ? -1.0f : 0.0f;
        });
        break;
    case D3DSIO_CMP:
        fetch(3);
        // Negative zero compares equal to zero and picks the second operand; NaN picks the third.
        Each(e, op, [&](int k, int l) { return a.c[k][l] >= 0.0f ? b.c[k][l] : c.c[k][l]; });
        break;
    case D3DSIO_LRP:
        fetch(3);
        // The first operand is the weight of the second: 0.25, 8, 4 gives 0.25 * (8 - 4) + 4 = 5.
        Each(e, op, [&](int k, int l) { return a.c[k][l] * (b.c[k][l] - c.c[k][l]) + c.c[k][l]; });
        break;
    case D3DSIO_RCP:
        fetch(1);
        // Scalar ops read component 3 of the swizzled operand. A replicate swizzle such as r1.x
        // puts the chosen component there too, and an unswizzled operand supplies w.
        Each(e, op, [&](int, int l) { return 1.0f / a.c[3][l]; });
        break;
    case D3DSIO_RSQ:
        fetch(1);
        Each(e, op, [&](int, int l) { return 1.0f / std::sqrt(std::fabs(a.c[3][l])); });
        break;
    case D3DSIO_EXP:
        fetch(1);
        Each(e, op, [&](int, int l) { return Exp2(a.c[3][l]); });
        break;
    case D3DSIO_LOG:
        fetch(1);
        Each(e, op, [&](int, int l) { return Log2Abs(a.c[3][l]); });
        break;
    case D3DSIO_EXPP:
        fetch(1);
        if (vs11) {
            Each(e, op, [&](int k, int l) {
                const float x = a.c[3][l];
                const float f = std::floor(x);
                // For x = 2.5 this gives 2^2 = 4, the fraction 0.5, about 5.657 for 2^2.5, and 1.
                return k == 0 ? Exp2(f) : k == 1 ? x - f : k == 2 ? Exp2(x) : 1.0f;
            });
        } else {
            Each(e, op, [&](int, int l) { return Exp2(a.c[3][l]); });
        }
        break;
    case D3DSIO_LOGP:
        fetch(1);
        if (vs11) {
            Each(e, op, [&](int k, int l) {
                const float v = std::fabs(a.c[3][l]);
                if (k == 3) {
                    return 1.0f;
                }
                if (v == 0.0f) {
                    return -FLT_MAX;
                }
                int exponent = 0;
                const float m = std::frexp(v, &exponent); // v = m 2^exponent, m in [0.5, 1)
                // frexp returns a mantissa in [0.5, 1), so it is doubled and the exponent lowered
                // by one to match a mantissa in [1, 2). For 12 = 0.75 * 2^4 the result is 3, 1.5,
                // about 3.585, and 1 in w.
                return k == 0 ? static_cast<float>(exponent - 1) : k == 1 ? 2.0f * m : std::log2(v);
            });
        } else {
            Each(e, op, [&](int, int l) { return Log2Abs(a.c[3][l]); });
        }
        break;
    case D3DSIO_POW:
        fetch(2);
        // The base loses its sign, so a negative base with a fractional exponent does not produce
        // NaN.
        Each(e, op, [&](int, int l) { return std::pow(std::fabs(a.c[3][l]), b.c[3][l]); });
        break;
    case D3DSIO_DP3: {
        fetch(2);
        float* t = e.rows[0][0];
        for (int l = 0; l < n; ++l) {
            t[l] = a.c[0][l] * b.c[0][l] + a.c[1][l] * b.c[1][l] + a.c[2][l] * b.c[2][l];
        }
        Replicate(e, op, t);
        break;
    }
    case D3DSIO_DP4: {
        fetch(2);
        float* t = e.rows[0][0];
        for (int l = 0; l < n; ++l) {
            t[l] = a.c[0][l] * b.c[0][l] + a.c[1][l] * b.c[1][l] + a.c[2][l] * b.c[2][l] +
                   a.c[3][l] * b.c[3][l];
        }
        Replicate(e, op, t);
        break;
    }
    case D3DSIO_DP2ADD: {
        fetch(3);
        float* t = e.rows[0][0];
        for (int l = 0; l < n; ++l) {
            // The added term is a scalar, read from component 3 like the operands of the other
            // scalar ops.
            t[l] = a.c[0][l] * b.c[0][l] + a.c[1][l] * b.c[1][l] + c.c[3][l];
        }
        Replicate(e, op, t);
        break;
    }
    case D3DSIO_NRM: {
        fetch(1);
        float* t = e.rows[0][0];
        for (int l = 0; l < n; ++l) {
            const float d = a.c[0][l] * a.c[0][l] + a.c[1][l] * a.c[1][l] + a.c[2][l] * a.c[2][l];
            // The length comes from x, y and z, but w is scaled as well: (3, 4, 0, 10) becomes
            // about (0.6, 0.8, 0, 2).
            t[l] = 1.0f / std::sqrt(d);
        }
        Each(e, op, [&](int k, int l) { return a.c[k][l] * t[l]; });
        break;
    }
    case D3DSIO_CRS:
        fetch(2);
        Each(e, op, [&](int k, int l) {
            switch (k) {
            case 0:
                return a.c[1][l] * b.c[2][l] - a.c[2][l] * b.c[1][l];
            case 1:
                return a.c[2][l] * b.c[0][l] - a.c[0][l] * b.c[2][l];
            case 2:
                return a.c[0][l] * b.c[1][l] - a.c[1][l] * b.c[0][l];
            default:
                return 0.0f;
            }
        });
        break;
    case D3DSIO_LIT:
        fetch(1);
        Each(e, op, [&](int k, int l) {
            const float x = a.c[0][l], y = a.c[1][l];
            // The exponent is limited before pow is called. An input with x = 0.5, y = 0.25 and w
            // = 2 gives (1, 0.5, 0.0625, 1); y counts only if x is positive.
            const float power = std::clamp(a.c[3][l], -127.9961f, 127.9961f);
            switch (k) {
            case 1:
                return x > 0.0f ? x : 0.0f;
            case 2:
                return (x > 0.0f && y > 0.0f) ? std::pow(y, power) : 0.0f;
            default:
                return 1.0f;
            }
        });
        break;
    case D3DSIO_DST:
        fetch(2);
        Each(e, op, [&](int k, int l) {
            switch (k) {
            case 0:
                return 1.0f;
            case 1:
                return a.c[1][l] * b.c[1][l];
            case 2:
                return a.c[2][l];
            default:
                return b.c[3][l];
            }
        });
        break;
    case D3DSIO_SINCOS:
        fetch(1);
        Each(e, op, [&](int k, int l) {
            float cosine, sine;
            SinCos(a.c[3][l], cosine, sine);
            // Components other than x and y hand back what e.result already holds; the narrowed
            // mask below keeps them from reaching the register.
            return k == 0 ? cosine : k == 1 ? sine : e.result[k][l];
        });
        break;
    case D3DSIO_M4x4:
        // The arguments are rows, then columns. In the opcode names the vector size comes first,
        // so m4x3 is 3 rows of 4 and m3x4 is 4 rows of 3.
        MatrixOp(e, op, 4, 4);
        break;
    case D3DSIO_M4x3:
        MatrixOp(e, op, 3, 4);
        break;
    case D3DSIO_M3x4:
        MatrixOp(e, op, 4, 3);
        break;
    case D3DSIO_M3x3:
        MatrixOp(e, op, 3, 3);
        break;
    case D3DSIO_M3x2:
        MatrixOp(e, op, 2, 3);
        break;
    case D3DSIO_DSX:
    case D3DSIO_DSY:
        Derivative(e, op, op.opcode == D3DSIO_DSX);
        break;
    default:
        return; // nothing the validator lets through falls here
    }
    if (op.opcode == D3DSIO_SINCOS) {
        // Components other than x and y keep their values.
        ShaderOp masked = op;
        masked.dst.mask &= 3;
        Write(e, masked, active);
        return;
    }
    Write(e, op, active);
}

// One open if, loop or call. It stores what must be put back at the closing op, so nested
// constructs need no other bookkeeping.
struct Frame {
    enum Kind : uint8_t { If, Loop, Call } kind;
    uint64_t saved;    // active lanes at entry
    uint64_t elseMask; // If: lanes of the else branch
    // Loop: the broken mask of the enclosing loop, put back when this loop ends.
    uint64_t outerBroken;
    // Loop: passes left, the amount added to aL per pass, and the enclosing loop's aL.
    int count, step, savedAL;
    int start; // Loop: the loop op; Call: the return address
};

// Lanes for which a condition operand (boolean constant or predicate) holds.
uint64_t ConditionMask(const Exec& e, const ShaderSource& s) {
    uint64_t m;
    if (s.file == D3DSPR_PREDICATE) {
        m = e.p0[s.swizzle[0]];
    } else if (s.file == D3DSPR_CONSTBOOL) {
        m = (s.index < 16 && e.k->b[s.index]) ? ~uint64_t{0} : 0;
    } else {
        m = 0;
    }
    // Modifier 4 inverts the condition. That can set bits of lanes that are inactive or not in
    // use, so callers combine the result with their active mask.
    return s.modifier == 4 ? ~m : m;
}

// Compares the first component of two operands, as the swizzle delivers it, and returns the active
// lanes where the comparison holds. Other lanes come back 0, so the result is a subset of
// `active`.
uint64_t CompareMask(Exec& e, const ShaderOp& op, uint64_t active) {
    const Src a = Fetch(e, op.src[0], e.scratch[0]);
    const Src b = Fetch(e, op.src[1], e.scratch[1]);
    uint64_t m = 0;
    for (uint64_t lanes = active & e.all; lanes; lanes &= lanes - 1) {
        const int l = std::countr_zero(lanes);
        if (CompareLane(op.controls, a.c[0][l], b.c[0][l])) {
            m |= uint64_t{1} << l;
        }
    }
    return m;
}

// Interprets the program from its first op with `active` as the starting lanes. pc, the frame
// stack, `active` and `broken` change together: an op that pops a frame must also restore the
// masks and aL saved in it. If the budget runs out, the run stops and the registers stay as they
// are.
void Execute(Exec& e, uint64_t active) {
    const ShaderProgram& p = *e.prog;
    const int size = static_cast<int>(p.code.size());
    Frame stack[kStackDepth];
    int depth = 0;
    int calls = 0;
    // Lanes that have left the innermost open loop.
    uint64_t broken = 0;
    long budget = kInstructionBudget;
    int pc = 0;

    auto popTo = [&](Frame::Kind kind) {
        // Pops frames above the innermost one of `kind`, restoring loop state on the way.
        while (depth > 0 && stack[depth - 1].kind != kind) {
            const Frame& f = stack[--depth];
            if (f.kind == Frame::Loop) {
                broken = f.outerBroken;
                e.aL = f.savedAL;
            }
        }
    };

    while (pc >= 0 && pc < size && budget-- > 0) {
        // Reaching the end of the main part stops the run, unless a call is open and the position
        // belongs to a subroutine.
        if (pc == static_cast<int>(p.mainEnd) && calls == 0) {
            break;
        }
        const ShaderOp& op = p.code[pc];
        switch (op.opcode) {
        case D3DSIO_IF:
        case D3DSIO_IFC: {
            if (depth == kStackDepth) {
                return;
            }
            const uint64_t cond =
                op.opcode == D3DSIO_IF ? ConditionMask(e, op.src[0]) : CompareMask(e, op, active);
            Frame& f = stack[depth++];
            f.kind = Frame::If;
            f.saved = active;
            // With lanes 1111 active and condition 0101, the if body runs 0101, the else body
            // 1010, and endif restores 1111. If lane 0 breaks out of a surrounding loop inside the
            // body, endif restores 1110.
            f.elseMask = active & ~cond;
            active &= cond;
            // The jump has to land on the ELSE or ENDIF op itself, not after it, because that op
            // loads the other mask or pops the frame.
            pc = active ? pc + 1 : op.target;
            continue;
        }
        case D3DSIO_ELSE: {
            const Frame& f = stack[depth - 1];
            active = f.elseMask & ~broken;
            pc = active ? pc + 1 : op.target;
            continue;
        }
        case D3DSIO_ENDIF:
            active = stack[--depth].saved & ~broken;
            ++pc;
            continue;
        case D3DSIO_LOOP:
        case D3DSIO_REP: {
            if (depth == kStackDepth) {
                return;
            }
            // LOOP names the integer constant in its second operand, REP in its first. The mask
            // keeps the index within 16 registers.
            const int i = op.src[op.opcode == D3DSIO_LOOP ? 1 : 0].index & 15;
            const int* iv = e.k->i[i];
            Frame& f = stack[depth++];
            f.kind = Frame::Loop;
            f.saved = active;
            f.outerBroken = broken;
            f.savedAL = e.aL;
            // The constant holds the pass count, the first aL and the step. (3, 2, 4) runs three
            // passes with aL = 2, 6 and 10.
            f.count = std::clamp(iv[0], 0, 255);
            f.step = iv[2];
            f.start = pc;
            // Starts empty for the new loop, so its breaks are not mixed with those of the loop
            // around it.
            broken = 0;
            if (op.opcode == D3DSIO_LOOP) {
                e.aL = iv[1];
            }
            if (f.count == 0 || !active) {
                broken = f.outerBroken;
                e.aL = f.savedAL;
                --depth;
                // The frame is already gone here, so the closing op has to be stepped over;
                // running it would pop somebody else's frame.
                pc = op.target + 1;
                continue;
            }
            ++pc;
            continue;
        }
        case D3DSIO_ENDLOOP:
        case D3DSIO_ENDREP: {
            Frame& f = stack[depth - 1];
            --f.count;
            // Lanes return for the next pass unless they broke out. The loop ends when the count
            // is used up or no lane is left.
            active = f.saved & ~broken;
            if (f.count > 0 && active) {
                if (op.opcode == D3DSIO_ENDLOOP) {
                    e.aL += f.step;
                }
                pc = f.start + 1;
                continue;
            }
            // On exit the lanes that broke out join in again, since a break leaves this loop and
            // nothing else.
            active = f.saved;
            broken = f.outerBroken;
            e.aL = f.savedAL;
            --depth;
            ++pc;
            continue;
        }
        case D3DSIO_BREAK:
        case D3DSIO_BREAKC:
        case D3DSIO_BREAKP: {
            uint64_t cond = active;
            if (op.opcode == D3DSIO_BREAKC) {
                cond = CompareMask(e, op, active);
            } else if (op.opcode == D3DSIO_BREAKP) {
                cond = active & ConditionMask(e, op.src[0]);
            }
            broken |= cond;
            active &= ~cond;
            if (!active) {
                // When every lane of the loop has left, go straight to its end; lanes waiting
                // outside an inner if still need that if's other branch.
                int loop = depth - 1;
                while (loop >= 0 && stack[loop].kind != Frame::Loop) {
                    --loop;
                }
                if (loop >= 0 && !(stack[loop].saved & ~broken)) {
                    popTo(Frame::Loop);
                    // A break's target is its loop op, whose own target is the closing op. Landing
                    // there with the loop's frame on top lets ENDLOOP or ENDREP find no lanes left
                    // and do the usual exit.
                    pc = p.code[op.target].target;
                    continue;
                }
            }
            // If lanes are still waiting in another branch, the ops after the break run on an
            // empty mask and write nothing until the ELSE or ENDIF sets a new one.
            ++pc;
            continue;
        }
        case D3DSIO_CALL:
        case D3DSIO_CALLNZ: {
            uint64_t cond = ~uint64_t{0};
            if (op.opcode == D3DSIO_CALLNZ) {
                cond = ConditionMask(e, op.src[1]);
            }
            if (!(active & cond) || depth == kStackDepth) {
                ++pc;
                continue;
            }
            Frame& f = stack[depth++];
            f.kind = Frame::Call;
            // The mask is saved before the condition narrows it, so lanes that failed CALLNZ
            // resume after the call.
            f.saved = active;
            f.start = pc + 1;
            active &= cond;
            ++calls;
            // The target must be the op after the label: a LABEL reached during a call acts as a
            // return.
            pc = op.target;
            continue;
        }
        case D3DSIO_RET:
        case D3DSIO_LABEL:
            // A label reached in sequence ends the subroutine before it, like ret.
            if (calls == 0) {
                return;
            }
            // Drops ifs and loops left open inside the subroutine, so that the call's frame is on
            // top for the restore below.
            popTo(Frame::Call);
            active = stack[depth - 1].saved;
            pc = stack[depth - 1].start;
            --depth;
            --calls;
            continue;
        case D3DSIO_TEXKILL: {
            // Kill the lanes where any component of the named register is negative.
            ShaderSource s;
            s.file = op.dst.file;
            s.index = op.dst.index;
            const Src v = Fetch(e, s, e.scratch[0]);
            for (uint64_t lanes = active & e.all; lanes; lanes &= lanes - 1) {
                const int l = std::countr_zero(lanes);
                for (int c = 0; c < 4; ++c) {
                    if ((op.dst.mask & (1u << c)) && v.c[c][l] < 0.0f) {
                        // Killed lanes are recorded but stay active, so their registers keep
                        // feeding the derivatives of neighbouring lanes. RunPixelShader removes
                        // them from the batch at the end.
                        e.killed |= uint64_t{1} << l;
                    }
                }
            }
            ++pc;
            continue;
        }
        case D3DSIO_SETP: {
            const Src a = Fetch(e, op.src[0], e.scratch[0]);
            const Src b = Fetch(e, op.src[1], e.scratch[1]);
            for (int c = 0; c < 4; ++c) {
                if (!(op.dst.mask & (1u << c))) {
                    continue;
                }
                const uint64_t lanes = active & e.all & PredicateMask(e, op, c);
                uint64_t m = 0;
                for (uint64_t t = lanes; t; t &= t - 1) {
                    const int l = std::countr_zero(t);
                    if (CompareLane(op.controls, a.c[c][l], b.c[c][l])) {
                        m |= uint64_t{1} << l;
                    }
                }
                // Bits of lanes that took no part keep their value. With p0 = 1100, lanes 0110 and
                // a comparison true in lane 1, the result is 1010.
                e.p0[c] = (e.p0[c] & ~lanes) | m;
            }
            ++pc;
            continue;
        }
        case D3DSIO_TEX:
        case D3DSIO_TEXLDL:
        case D3DSIO_TEXLDD:
            // `run` counts the lane ops that can be executed together from here; 0 means there is
            // no lane form. Lane ops take no mask, so one inactive lane is enough to send the op
            // to TextureOp.
            if (e.laneOps && p.lanes[pc].run && (active & e.all) == e.all) {
                const int run = p.lanes[pc].run;
                e.laneOps(e, &p.lanes[pc], run);
                // The loop condition has already charged one instruction, so a row of 10 costs 10
                // in total.
                budget -= run - 1;
                pc += run;
                continue;
            }
            TextureOp(e, op, active);
            ++pc;
            continue;
        default:
            if (e.laneOps && p.lanes[pc].run && (active & e.all) == e.all) {
                const int run = p.lanes[pc].run;
                e.laneOps(e, &p.lanes[pc], run);
                budget -= run - 1;
                pc += run;
                continue;
            }
            Arithmetic(e, op, active);
            ++pc;
            continue;
        }
    }
}

// A program that is one row of lane ops from start to end needs no flow-control loop.
void Run(Exec& e) {
    const ShaderProgram& p = *e.prog;
    // The row must span the whole program and the main part must end where the program ends, which
    // rules out subroutines behind it.
    if (e.laneOps && !p.lanes.empty() && p.lanes[0].run == p.lanes.size() &&
        p.mainEnd == p.lanes.size()) {
        e.laneOps(e, p.lanes.data(), p.lanes[0].run);
    } else {
        Execute(e, e.all);
    }
}

// Makes the thread's ShaderExec ready for a run. It must come before BindInputs and Run, since it
// sets the lane count and mask they work with. Inputs, outputs and colour targets are left to the
// caller.
void Prepare(Exec& e, const ShaderProgram& p, const ShaderConstants& k, const SamplerUnit* units,
             int lanes, const simd::Kernels& kernels) {
    e.laneOps = kernels.runLaneOps;
    e.prog = &p;
    e.k = &k;
    e.units = units;
    e.n = lanes;
    e.all = LaneMask(lanes);
    e.killed = 0;
    e.aL = 0;
    const int n8 = VectorLanes(lanes);
    // Clearing covers whole vectors of eight, the span the lane ops compute on: 61 lanes are
    // rounded up to 64.
    const size_t bytes = sizeof(float) * static_cast<size_t>(n8);
    for (const uint16_t slot : p.tempClearSlots) {
        std::memset(e.slot[slot], 0, bytes);
    }
    if (p.usesAddress) {
        std::memset(e.a0, 0, sizeof(e.a0));
    }
    e.p0[0] = e.p0[1] = e.p0[2] = e.p0[3] = 0;
    // Serial 0 identifies no set of constants, so it forces the refill below.
    if (k.serial != 0 && k.serial == e.bankSerial && &p == e.bankProgram) {
        return; // the batch before was this program with these constants
    }
    e.bankProgram = &p;
    e.bankSerial = k.serial;
    const float* kf = &k.f[0][0];
    for (size_t i = 0; i < p.laneBank.size(); ++i) {
        const LaneConstant& c = p.laneBank[i];
        float v;
        if (c.floatIndex >= 0) {
            v = kf[c.floatIndex];
        } else if (c.file == D3DSPR_CONSTINT) {
            v = c.index < 16 ? static_cast<float>(k.i[c.index][c.component]) : 0.0f;
        } else if (c.file == D3DSPR_CONSTBOOL) {
            v = c.index < 16 && k.b[c.index] ? 1.0f : 0.0f;
        } else {
            v = 0.0f;
        }
        // `keep` masks bits out and `flip` inverts bits, so source modifiers are folded into the
        // stored constant. Keeping 0x7fffffff and flipping 0x80000000 turns 2.0 into -2.0, that is
        // -|x|.
        const uint32_t bits = (std::bit_cast<uint32_t>(v) & c.keep) ^ c.flip;
        // Consecutive batches of a draw mostly find their constants in place.
        if (!e.bankFilled[i] || e.bankBits[i] != bits) {
            // The full array is filled, not just the lanes in use, so the entry remains valid for
            // a later batch with more lanes.
            Broadcast(e.bank[i], std::bit_cast<float>(bits), L);
            e.bankBits[i] = bits;
            e.bankFilled[i] = true;
        }
    }
}

// Points the input registers the program reads, and their slots, at the components of
// `bound(reg)`; null reads zero.
template <typename F> inline void BindInputs(Exec& e, const ShaderProgram& p, F bound) {
    for (const uint8_t reg : p.inputRegs) {
        const float(*v)[L] = bound(reg);
        float** slot = e.slot + lane::kInput + 4 * reg;
        const float* c[4] = {e.zero, e.zero, e.zero, e.zero};
        if (v) {
            c[0] = v[0], c[1] = v[1], c[2] = v[2], c[3] = v[3];
        }
        for (int k = 0; k < 4; ++k) {
            e.in[reg][k] = c[k];
            // The slot table holds writable pointers for the sake of the other registers. Input
            // slots may serve as sources only, since they can point at the caller's data or at the
            // shared zero array.
            slot[k] = const_cast<float*>(c[k]);
        }
    }
}

} // namespace

// Runs up to 64 vertices and hands position, varyings and point size to the caller. Prepare must
// run first, and the outputs must be cleared before Run, because the linked outputs are copied
// afterwards whether or not the program wrote them.
void RunVertexShader(const ShaderProgram& vs, const VertexShaderLink& link,
                     const ShaderConstants& constants, const SamplerUnit* vertexUnits,
                     const VertexInputs& in, int count, VertexOutputs& out,
                     const simd::Kernels& kernels) {
    Exec& e = ThreadExec();
    Prepare(e, vs, constants, vertexUnits, count, kernels);
    e.color = nullptr;
    BindInputs(e, vs, [&](int reg) -> const float(*)[L] {
        return vs.inputOf[reg] >= 0 && reg < kVertexInputs ? in.r[reg] : nullptr;
    });
    const int outputs = std::min(vs.outputCount, kOutputs);
    for (int o = 0; o < outputs; ++o) {
        for (int c = 0; c < 4; ++c) {
            if (vs.outputClear[o] & (1u << c)) {
                // e.out survives from batch to batch, so the components flagged for clearing would
                // otherwise show an earlier batch's values.
                std::memset(e.out[o][c], 0, sizeof(float) * static_cast<size_t>(count));
            }
        }
    }
    Run(e);
    const size_t bytes = sizeof(float) * static_cast<size_t>(count);
    for (int c = 0; c < 4; ++c) {
        // The position output is used as an index directly, so the link must name one that exists.
        // Varyings may be missing and are then filled with zero.
        std::memcpy(out.pos[c], e.out[link.positionOutput][c], bytes);
    }
    for (int s = 0; s < link.varyingCount; ++s) {
        const int o = link.varyingOutput[s];
        for (int c = 0; c < 4; ++c) {
            if (o < 0 || o >= kOutputs) {
                std::memset(out.v[s][c], 0, bytes);
            } else if (link.clampColor[s]) {
                // This writes whole vectors of eight, up to seven lanes past `count`, so the
                // destination arrays need room for the rounded number.
                kernels.saturateLanes(e.out[o][c], out.v[s][c], VectorLanes(count));
            } else {
                std::memcpy(out.v[s][c], e.out[o][c], bytes);
            }
        }
    }
    for (int l = 0; l < count; ++l) {
        // Without a point size output the size is 1.
        out.psize[l] = link.psizeOutput >= 0 ? e.out[link.psizeOutput][0][l] : 1.0f;
    }
}

// Shades one batch of pixel quads. Colours are written straight into the batch through e.color and
// the colour slots, while depth goes through e.oDepth and is copied back. Killed lanes are taken
// out of b.live after the run.
void RunPixelShader(const ShaderProgram& ps, const PixelShaderLink& link,
                    const ShaderConstants& constants, const SamplerUnit* pixelUnits,
                    const TriangleSetup& triangle, PixelBatch& b, const simd::Kernels& kernels) {
    Exec& e = ThreadExec();
    const int lanes = b.Lanes();
    Prepare(e, ps, constants, pixelUnits, lanes, kernels);
    e.color = b.color;
    BindInputs(e, ps, [&](int reg) -> const float(*)[L] {
        const int i = ps.inputOf[reg];
        // Two steps lead to the data: the program maps the register to an input number and the
        // link maps that to a batch slot. A negative value at either step makes the register read
        // zero.
        return i >= 0 && link.slot[i] >= 0 ? b.in[link.slot[i]] : nullptr;
    });
    if (ps.usesPosition) {
        for (int l = 0; l < lanes; ++l) {
            e.misc[0][0][l] = static_cast<float>(b.PixelX(l));
            e.misc[0][1][l] = static_cast<float>(b.PixelY(l));
            e.misc[0][2][l] = 0.0f;
            e.misc[0][3][l] = 1.0f;
        }
    }
    if (ps.usesFace) {
        for (int c = 0; c < 4; ++c) {
            Broadcast(e.misc[1][c], triangle.face, lanes);
        }
    }
    // Targets beyond kMaxTargets are cut off, and the loop then visits the set bits, lowest first.
    for (uint32_t targets = ps.colorOutputs & ((1u << kMaxTargets) - 1); targets;
         targets &= targets - 1) {
        const int t = std::countr_zero(targets);
        for (int c = 0; c < 4; ++c) {
            // The slot is set again for each batch because the colour arrays belong to the batch.
            // It must name the same storage as e.color, as lane ops and Write may both write
            // colour within one run.
            e.slot[lane::kColor + 4 * t + c] = b.color[t][c];
            if (ps.colorClear[t] & (1u << c)) {
                std::memset(b.color[t][c], 0, sizeof(float) * static_cast<size_t>(lanes));
            }
        }
    }
    if (ps.writesDepth) {
        // Depth starts as the batch's own z, so lanes that skip the depth write, for example in a
        // branch not taken, keep it.
        std::memcpy(e.oDepth, b.z, sizeof(float) * static_cast<size_t>(lanes));
    }
    // Helper lanes (outside the triangle but in its quads) run too: derivatives need them.
    Run(e);
    b.live &= ~e.killed;
    if (ps.writesDepth) {
        std::memcpy(b.depthOut, e.oDepth, sizeof(float) * static_cast<size_t>(lanes));
        // Marks depthOut as filled for this batch; when the program writes no depth, neither field
        // is touched.
        b.depthWritten = true;
    }
}

} // namespace pd::d3d9::pipeline
