float4x4 World; row_major float4x4 ViewProj : register(c8); float4 Tint; float Scale;
sampler2D Map; samplerCUBE Env;
float4 VS(float4 p : POSITION, float3 n : NORMAL, out float4 t : TEXCOORD0, out float fog : FOG) : POSITION {
    float3 wn = normalize(mul(n, (float3x3)World));
    float4 l = lit(dot(wn, float3(0, 1, 0)), 0.5, 16);
    t = float4(wn, 1) * l.y + sin(p) * cos(p.wzyx) + Tint * Scale;
    fog = saturate(length(p.xyz) / 100);
    return mul(mul(p, World), ViewProj);
}
float4 PS(float4 t : TEXCOORD0, float4 c : COLOR0) : COLOR0 {
    clip(t.w - 0.5);
    float4 a = tex2D(Map, t.xy) * texCUBE(Env, t.xyz);
    a += tex2Dproj(Map, t) + tex2Dbias(Map, t);
    a = lerp(a, c, smoothstep(0, 1, t.z)) + step(0.5, t) * frac(t) + fmod(t, 0.3);
    a.xyz = reflect(a.xyz, float3(0, 0, 1)) + refract(a.xyz, float3(0, 1, 0), 0.9);
    return pow(abs(a), 2.2) + exp(a) - log(abs(a) + 1) + atan2(a.x, a.y) + clamp(a, 0, 1);
}
technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
technique T3 { pass P { VertexShader = compile vs_3_0 VS(); PixelShader = compile ps_3_0 PS(); } }
