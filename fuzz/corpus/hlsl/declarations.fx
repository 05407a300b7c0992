// Constant buffers, state blocks and objects, texture objects and attributes.
cbuffer Scene : register(b0) { float4 k; float2 o : packoffset(c5); };
tbuffer Extra { float bias; }
texture tex;
sampler plain { Texture = <tex>; MinFilter = LINEAR; };
SamplerState later { Filter = MIN_MAG_MIP_LINEAR; AddressU = Wrap; };
Texture2D t : register(t1);
Texture3D v;
TextureCube w;
BlendState blend { BlendEnable[0] = TRUE; };
DepthStencilState depth { DepthEnable = FALSE; };
RasterizerState raster[2] { CullMode = None; };
typedef row_major float4x4 RM;
RM m;
DWORD d = 3;
static const float s = 2;
float dflt = s * 2;
float twice(float x);
int pick(int x) { return x + 1; }
uint pick(uint x) { return x + 2; }
[numthreads(1, 1, 1)]
export float4 PS(float4 a : TEXCOORD0) : COLOR0 {
    precise float4 r = t.Sample(later, a.xy) + t.SampleLevel(later, a.xy, 1) +
                       t.SampleBias(later, a.xy, -1) + t.SampleGrad(later, a.xy, a.zw, a.wz);
    r += v.Sample(later, a.xyz) + w.SampleLevel(later, a.xyz, 2) + tex2D(plain, a.xy);
    return r * k + bias + twice(o.x) + pick(1) + pick(2u) + mul(a, m) + d + dflt;
}
float twice(float x) { return x * 2; }
technique10 Ten { pass P { SetBlendState(blend, float4(0, 0, 0, 0), 0xFFFFFFFF); } }
fxgroup G { technique11 Eleven { pass { } } }
technique T { pass P { PixelShader = compile ps_3_0 PS(); } pass Q { PixelShader = compile ps_2_0 PS(); } }
