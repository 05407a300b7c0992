float4x4 mWVP;
float4 vVector = {1, 1, 1, 1};
texture ParticleMap;
texture DecaleMap;
sampler ParticleSampler = sampler_state { Texture = <ParticleMap>; MinFilter = POINT; MagFilter = POINT; AddressU = CLAMP; AddressV = CLAMP; };
sampler DecaleSampler = sampler_state { Texture = (DecaleMap); MinFilter = LINEAR; MagFilter = LINEAR; };

struct VS_OUT { float4 pos : POSITION; float2 uv : TEXCOORD0; float4 col : COLOR0; };

VS_OUT StarVS(float4 pos : POSITION, float3 n : NORMAL, float2 uv : TEXCOORD0, float4 s : SAMPLE)
{
    VS_OUT o;
    float4 p = float4(pos.xyz * 0.05 + s.xyz - 0.5, 1);
    o.pos = mul(p, mWVP);
    o.uv = uv;
    o.col = saturate(float4(s.xyz * 2 - 0.5, 1));
    return o;
}
float4 StarPS(float2 uv : TEXCOORD0, float4 col : COLOR0) : COLOR0
{
    return tex2D(DecaleSampler, uv) * col;
}
float4 SeedPS() : COLOR0 { return vVector; }
float4 UpdatePS(float2 t0 : TEXCOORD0, float2 t1 : TEXCOORD1) : COLOR0
{
    float4 a = tex2D(ParticleSampler, t0);
    float4 b = tex2D(ParticleSampler, t1);
    float4 d = b - 0.5;
    float4 r = a + d * 0.01;
    r = clamp(r, 0.4, 0.6);
    r = lerp(a, r, step(0.45, a.x));
    r.w = a.x > 0.5 ? max(a.w, 0.1) : min(a.w, 0.9);
    return (a.y < b.y) ? r : r.wzyx;
}
technique TShader
{
    pass P0 { VertexShader = compile vs_1_1 StarVS(); PixelShader = compile ps_2_0 StarPS(); }
    pass P1 { VertexShader = NULL; PixelShader = compile ps_2_0 SeedPS(); ZEnable = false; }
    pass P2 { PixelShader = compile ps_2_0 UpdatePS(); }
    pass P3 { PixelShader = compile ps_2_0 UpdatePS(); }
    pass P4 { PixelShader = compile ps_2_0 UpdatePS(); }
}
