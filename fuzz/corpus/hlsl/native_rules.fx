// Shapes, aggregates, constant expressions, register layout and entry points.
static const int N = 3;
static const float G[] = {1, 2, 3, 4, 5, 6};
struct S { float f; int i; float2 v; };
struct VsOut { float4 pos : POSITION; float2 t[2] : TEXCOORD0; float4x1 c : COLOR0; };
float4x4 M;
float4 arr[8];
row_major float3x4 R;
#pragma pack_matrix(row_major)
float2x2 P;
sampler S1;
sampler S2;

VsOut VS(float4 p : POSITION, float2x2 m : TEXCOORD0)
{
    VsOut o;
    float2x3 a = float2x3(p.xyz, p.zyx);
    float3x2 b = float3x2(p.xy, p.zw, 1, 2);
    float2x2 c = max(a, b) + P;
    int k[4] = {71, 72.5, 3000000000, 0x80000000};
    S s = (S)p;
    float x[N * 2 - 2] = {p};
    float r = 0;
    switch (s.i) {
    case 1: r = 10;
    case 2: r += 20; break;
    default: r = G[N];
    }
    o.pos = mul(p, M) + arr[2] + float4(mul(R, p), r);
    o.t[0] = c[0] + m[1];
    o.t[1] = float2(s.v) + float4(k).xy;
    o.c = float4(x) * mul(float1(2), p);
    return o;
}

float4 PS(float2 t[2] : TEXCOORD0, float4 vpos : SV_Position) : COLOR0
{
    float4 v = tex2D(S2, t[0]) + tex2D(S1, t[1]);
    for (int i = 0; i < 4; i++) {
        switch (i) { case 1: continue; case 2: v += 1; break; default: v *= 0.5; }
    }
    return v + float4(ddx(vpos.x), ddy(vpos.y), determinant(float2x2(v)), 0);
}

technique T
{
    pass P0 { VertexShader = compile vs_3_0 VS(); PixelShader = compile ps_3_0 PS(); }
    pass P1 { VertexShader = compile vs_2_0 VS(); }
}
