/*
 * Builds random shader token streams that fit the inputs a draw provides. VertexShader transforms
 * the position by c0 to c3, which the runner fills, and passes on colours and coordinates,
 * sometimes scaled. PixelShader mixes its inputs, constants and texture samples in two temporaries
 * and copies these to the colour outputs. Both take all their choices from the spec's seed. Their
 * registers must agree: what one writes, the other declares and reads.
 */
#include "platform/d3d9/difftest/Shaders.h"

#include "platform/d3d9/pipeline/ShaderTestAssembler.h"

#include <random>

namespace pd::d3d9::difftest {
namespace {

using namespace pd::d3d9::pipeline::test;

// Both ends can occur, in 10001 even steps.
float Uniform(std::mt19937& rng, float lo, float hi) {
    return lo + (hi - lo) * static_cast<float>(rng() % 10001) / 10000.0f;
}

// A source swizzle: mostly the identity, sometimes one component replicated or a rotation.
DWORD RandomSwizzle(std::mt19937& rng) {
    // Cases 2 to 5 leave the order alone, so four in six sources are unchanged.
    switch (rng() % 6) {
    case 0:
        return Rep(static_cast<int>(rng() % 4));
    case 1:
        return Swz(1, 2, 3, 0);
    default:
        return kIdentitySwizzle;
    }
}

DWORD RandomModifier(std::mt19937& rng) {
    return rng() % 5 == 0 ? D3DSPSM_NEG : D3DSPSM_NONE;
}

} // namespace

std::vector<DWORD> VertexShader(const ShaderSpec& shape, const ShaderInputs& in) {
    // Input registers are fixed: v0 position, v1 and v2 colours, v3 onward coordinates. Without
    // specular v2 is left undeclared, and the coordinates do not move up.
    std::mt19937 rng(shape.seed);
    const bool sm3 = shape.model == 3;
    Assembler a(D3DVS_VERSION(sm3 ? 3 : 2, 0));
    a.Dcl(D3DDECLUSAGE_POSITION, 0, Dst(D3DSPR_INPUT, 0));
    a.Dcl(D3DDECLUSAGE_COLOR, 0, Dst(D3DSPR_INPUT, 1));
    if (in.specular) {
        a.Dcl(D3DDECLUSAGE_COLOR, 1, Dst(D3DSPR_INPUT, 2));
    }
    for (int i = 0; i < in.texSets; ++i) {
        a.Dcl(D3DDECLUSAGE_TEXCOORD, static_cast<DWORD>(i), Dst(D3DSPR_INPUT, 3 + i));
    }
    // Outputs: vs_3_0 declares o0 the position, o1 (o2) the colours, then the coordinates.
    const DWORD colourType = sm3 ? D3DSPR_OUTPUT : D3DSPR_ATTROUT;
    const DWORD coordType = sm3 ? D3DSPR_OUTPUT : D3DSPR_TEXCRDOUT;
    const DWORD coordBase = sm3 ? 3 : 0;
    if (sm3) {
        a.Dcl(D3DDECLUSAGE_POSITION, 0, Dst(D3DSPR_OUTPUT, 0));
        a.Dcl(D3DDECLUSAGE_COLOR, 0, Dst(D3DSPR_OUTPUT, 1));
        a.Dcl(D3DDECLUSAGE_COLOR, 1, Dst(D3DSPR_OUTPUT, 2));
        for (int i = 0; i < in.texSets; ++i) {
            a.Dcl(D3DDECLUSAGE_TEXCOORD, static_cast<DWORD>(i), Dst(D3DSPR_OUTPUT, coordBase + i));
        }
    }
    // c5 lies clear of the projection in c0 to c3. Its x and y serve as scales and its z as an
    // offset.
    a.Def(5, Uniform(rng, 0.5f, 1.5f), Uniform(rng, 0.5f, 1.5f), Uniform(rng, -0.5f, 0.5f), 1.0f);
    const Param position = sm3 ? Dst(D3DSPR_OUTPUT, 0) : Dst(D3DSPR_RASTOUT, D3DSRO_POSITION);
    // Each dp4 writes a single component, chosen by the mask 1 << c, so all four are needed for a
    // complete position.
    for (DWORD c = 0; c < 4; ++c) {
        Param d = position;
        d.token = MakeDestToken(sm3 ? D3DSPR_OUTPUT : D3DSPR_RASTOUT,
                                sm3 ? 0u : static_cast<DWORD>(D3DSRO_POSITION), 1u << c);
        a.Op(D3DSIO_DP4, {d, Src(D3DSPR_INPUT, 0), Src(D3DSPR_CONST, c)});
    }
    if (rng() % 2) {
        a.Op(D3DSIO_MUL, {Dst(colourType, sm3 ? 1 : 0, 0xF, true), Src(D3DSPR_INPUT, 1),
                          Src(D3DSPR_CONST, 5, RandomSwizzle(rng))});
    } else {
        a.Op(D3DSIO_MOV, {Dst(colourType, sm3 ? 1 : 0), Src(D3DSPR_INPUT, 1)});
    }
    // The second colour is written even without specular, from the first one, because the pixel
    // shader declares and may read both.
    a.Op(D3DSIO_MOV, {Dst(colourType, sm3 ? 2 : 1), Src(D3DSPR_INPUT, in.specular ? 2 : 1)});
    for (int i = 0; i < in.texSets; ++i) {
        const Param d = Dst(coordType, coordBase + static_cast<DWORD>(i));
        // Scales the coordinates and adds c5.z to them: u 0.5 with c5.x 1.2 and c5.z -0.25 becomes
        // 0.35.
        if (rng() % 3 == 0) {
            a.Op(D3DSIO_MAD,
                 {d, Src(D3DSPR_INPUT, 3 + i), Src(D3DSPR_CONST, 5), Src(D3DSPR_CONST, 5, Rep(2))});
        } else {
            a.Op(D3DSIO_MOV, {d, Src(D3DSPR_INPUT, 3 + i)});
        }
    }
    return a.End();
}

std::vector<DWORD> PixelShader(const ShaderSpec& shape, const ShaderInputs& in) {
    std::mt19937 rng(shape.seed);
    const bool sm3 = shape.model == 3;
    Assembler a(D3DPS_VERSION(sm3 ? 3 : 2, 0));
    // Inputs: ps_2_0 reads v0 (v1) and t#; ps_3_0 declares v0 (v1) colours and v2.. coordinates.
    const DWORD coordType = sm3 ? D3DSPR_INPUT : D3DSPR_TEXTURE;
    // In model 3 outputs and inputs are matched by usage, not by number, so coordinate set i
    // leaves the vertex shader in o(3 + i) and arrives in v(2 + i). Eight sets end at v9, the last
    // input register of ps_3_0.
    const DWORD coordBase = sm3 ? 2 : 0;
    if (sm3) {
        a.Dcl(D3DDECLUSAGE_COLOR, 0, Dst(D3DSPR_INPUT, 0));
        a.Dcl(D3DDECLUSAGE_COLOR, 1, Dst(D3DSPR_INPUT, 1));
        for (int i = 0; i < in.texSets; ++i) {
            a.Dcl(D3DDECLUSAGE_TEXCOORD, static_cast<DWORD>(i), Dst(D3DSPR_INPUT, coordBase + i));
        }
    } else {
        a.Dcl(0, 0, Dst(D3DSPR_INPUT, 0));
        a.Dcl(0, 0, Dst(D3DSPR_INPUT, 1));
        for (int i = 0; i < in.texSets; ++i) {
            a.Dcl(0, 0, Dst(D3DSPR_TEXTURE, static_cast<DWORD>(i)));
        }
    }
    for (int s = 0; s < 8; ++s) {
        if (in.samplers & (1u << s)) {
            a.DclSampler(D3DSTT_2D, static_cast<DWORD>(s));
        }
    }
    for (DWORD c = 0; c < 3; ++c) {
        a.Def(c, Uniform(rng, -0.5f, 1.5f), Uniform(rng, -0.5f, 1.5f), Uniform(rng, -0.5f, 1.5f),
              Uniform(rng, 0.0f, 1.0f));
    }
    // Every temporary is written before anything reads it.
    a.Op(D3DSIO_MOV, {Dst(D3DSPR_TEMP, 0), Src(D3DSPR_INPUT, 0)});
    a.Op(D3DSIO_MOV, {Dst(D3DSPR_TEMP, 1), Src(D3DSPR_CONST, 1)});
    // Picks a random operand from registers that already hold a value. Pick 0 falls through to the
    // temporaries when there are no coordinates, as picks 3 and 4 do.
    auto source = [&]() -> Param {
        const int pick = static_cast<int>(rng() % 5);
        if (pick == 0 && in.texSets > 0) {
            return Src(coordType, coordBase + rng() % static_cast<DWORD>(in.texSets),
                       RandomSwizzle(rng), RandomModifier(rng));
        }
        if (pick == 1) {
            return Src(D3DSPR_INPUT, rng() % 2, RandomSwizzle(rng), RandomModifier(rng));
        }
        if (pick == 2) {
            return Src(D3DSPR_CONST, rng() % 3, RandomSwizzle(rng), RandomModifier(rng));
        }
        return Src(D3DSPR_TEMP, rng() % 2, RandomSwizzle(rng), RandomModifier(rng));
    };
    const int count = 2 + static_cast<int>(rng() % 7);
    for (int i = 0; i < count; ++i) {
        const Param d = Dst(D3DSPR_TEMP, rng() % 2, 0xF, rng() % 3 == 0);
        const int op = static_cast<int>(rng() % 10);
        if (op < 2 && in.samplers && in.texSets > 0) {
            // Starts at a random slot and moves on to the next bound one: with samplers 1 and 5
            // bound, a start at 2 ends at 5. The test above for a nonzero mask is what lets the
            // loop end.
            int s = static_cast<int>(rng() % 8);
            while (!(in.samplers & (1u << s))) {
                s = (s + 1) % 8;
            }
            // No swizzle or modifier here, because ps_2_0 does not accept them on a texture
            // coordinate.
            const Param coord = Src(coordType, coordBase + rng() % static_cast<DWORD>(in.texSets));
            a.Op(D3DSIO_TEX,
                 {Dst(D3DSPR_TEMP, rng() % 2), coord, Src(D3DSPR_SAMPLER, static_cast<DWORD>(s))});
            continue;
        }
        static const DWORD kTwo[] = {D3DSIO_ADD, D3DSIO_MUL, D3DSIO_MIN,
                                     D3DSIO_MAX, D3DSIO_DP3, D3DSIO_DP4};
        switch (op) {
        case 2:
            a.Op(D3DSIO_MAD, {d, source(), source(), source()});
            break;
        case 3:
            a.Op(D3DSIO_LRP, {d, Src(D3DSPR_CONST, rng() % 3), source(), source()});
            break;
        case 4:
            a.Op(D3DSIO_CMP, {d, source(), source(), source()});
            break;
        case 5:
            a.Op(D3DSIO_FRC, {d, source()});
            break;
        // Takes operations 6 to 9, and also 0 and 1 when there is nothing to sample.
        default:
            a.Op(kTwo[rng() % 6], {d, source(), source()});
            break;
        }
    }
    // Outputs take r0 and r1 in turn, so with three of them the third repeats the first.
    for (int t = 0; t < in.colorOutputs; ++t) {
        a.Op(D3DSIO_MOV, {Dst(D3DSPR_COLOROUT, static_cast<DWORD>(t)),
                          Src(D3DSPR_TEMP, static_cast<DWORD>(t % 2))});
    }
    return a.End();
}

} // namespace pd::d3d9::difftest
