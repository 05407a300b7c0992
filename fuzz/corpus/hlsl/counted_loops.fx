float4 Colors[8];
int NumLights = 2;
float4x4 WVP;
struct VSOut { float4 pos : POSITION; float4 col : COLOR0; float fog : FOG; };
VSOut VS(float4 p : POSITION, float3 n : NORMAL)
{
    VSOut o;
    o.pos = mul(p, WVP);
    o.col = 0;
    for (int i = 0; i < NumLights; i++)
        o.col += Colors[i] * saturate(dot(n, Colors[i + 4].xyz));
    for (i = 0; i < 3; i++)
        o.col.w += 0.1;
    o.fog = o.pos.z * 0.01;
    return o;
}
float4 PS(float4 c : COLOR0) : COLOR0 { return c; }
technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
technique T11 { pass P { VertexShader = compile vs_1_1 VS(); PixelShader = compile ps_2_0 PS(); } }
