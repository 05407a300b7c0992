// Real branches: bool uniforms, [branch] comparisons, returns inside loops that run for real.
bool bOn : register(b0);
bool bOff;
float4 PS(float4 a : TEXCOORD0, float4 b : TEXCOORD1) : COLOR0 {
    float4 r = a;
    if (bOn) r *= 2; else r.x = 7;
    [branch] if (a.x > b.y) { r.y += 1; [branch] if (b.x) r.z = 0; } else { r.w = 1; }
    [flatten] if (bOff) r = 0;
    for (int i = 0; i < (int)a.w; i++) {
        if (i * b.x > 2) return float4(i, 0, 0, 0);
        [branch] if (r.x > i) r.x -= 1;
    }
    return r;
}
float4 VS(float4 p : POSITION) : POSITION {
    float4 q = p;
    if (bOn) { q.x += 1; if (bOff) q.y = 0; }
    return q;
}
technique T {
    pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_3_0 PS(); }
    pass Q { VertexShader = compile vs_3_0 VS(); PixelShader = compile ps_2_0 PS(); }
}
