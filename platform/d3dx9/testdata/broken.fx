// An effect with a syntax error on line 6.
float4 vColor = { 1, 1, 1, 1 };

float4 Shade() : COLOR0
{
    return vColor *;
}

technique T
{
    pass P
    {
        PixelShader = compile ps_2_0 Shade();
    }
}
