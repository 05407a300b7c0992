// An effect whose functions come from a file included relative to this one.
#include "shared/common.fxh"

float fScale = 2.0;

float4 PS() : COLOR0
{
    return Scaled(fScale);
}

technique T
{
    pass P
    {
        PixelShader = compile ps_2_0 PS();
    }
}
