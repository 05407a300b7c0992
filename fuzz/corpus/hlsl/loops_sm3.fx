struct Light { float3 dir; float4 color; };
Light Lights[3];
float Weights[4];
int Count;
float4 PS(float4 a : TEXCOORD0, float2 pos : VPOS, float face : VFACE) : COLOR0 {
    float4 c = 0;
    [loop] for (int i = 0; i < Count; i++) {
        c += Lights[0].color * saturate(dot(a.xyz, Lights[0].dir)) * Weights[1];
        if (c.x > 2) break;
        if (c.y > 1) continue;
        c.z += 0.1;
    }
    float x = a.w;
    while (x < 40) x *= 2;
    do { x -= 1; } while (x > 30);
    return c + x + float4(pos, face, 0);
}
float4 VS(float4 p : POSITION, float4 i : BLENDINDICES) : POSITION { return p * Weights[i.x] + float4(Lights[i.y].dir, 0); }
technique T { pass P { VertexShader = compile vs_3_0 VS(); PixelShader = compile ps_3_0 PS(); } }
