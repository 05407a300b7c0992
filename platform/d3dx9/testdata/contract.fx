// A particle effect with the names and passes the particle demo relies on: technique "TShader"
// with five passes, "mWVP", "vVector", "ParticleMap" and "DecaleMap". The state map holds a
// particle's position in row 0 and its velocity in row 1; row 2 is a constant row.

float4x4 mWVP : WORLDVIEWPROJECTION;
float4 vVector = { 0.5, 0.5, 0.5, 1.0 };
float fStep < string UIName = "time step"; > = 0.25;

texture ParticleMap;
texture DecaleMap;

sampler ParticleSampler = sampler_state
{
    Texture = <ParticleMap>;
    MinFilter = Point;
    MagFilter = Point;
    MipFilter = None;
    AddressU = Clamp;
    AddressV = Clamp;
};

sampler DecaleSampler = sampler_state
{
    Texture = <DecaleMap>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = None;
    AddressU = Wrap;
    AddressV = Wrap;
};

// Pass 0: a star placed by its particle. The sample input is the particle's position texel.
struct StarInput
{
    float3 position : POSITION;
    float3 normal : NORMAL;
    float2 uv : TEXCOORD0;
    float4 particle : SAMPLE;
};

struct StarOutput
{
    float4 position : POSITION;
    float2 uv : TEXCOORD0;
    float4 shade : COLOR0;
};

StarOutput StarVS(StarInput input)
{
    StarOutput output;
    float3 centre = (input.particle.xyz - 0.5) * 8.0;
    output.position = mul(float4(input.position + centre, 1.0), mWVP);
    output.uv = input.uv;
    output.shade = float4(saturate(input.normal * 0.5 + 0.5), 1.0);
    return output;
}

float4 StarPS(float2 uv : TEXCOORD0, float4 shade : COLOR0) : COLOR0
{
    return tex2D(DecaleSampler, uv) * shade;
}

// Pass 1: seeding writes the vector.
float4 SeedPS() : COLOR0
{
    return vVector;
}

// Passes 2 to 4: set 0 addresses the output texel (or row 0), set 1 the row below it (row 1).
struct MapInput
{
    float2 self : TEXCOORD0;
    float2 below : TEXCOORD1;
};

float4 AdvancePS(MapInput input) : COLOR0
{
    float4 self = tex2D(ParticleSampler, input.self);
    float4 below = tex2D(ParticleSampler, input.below);
    return self + (below - 0.5) * fStep;
}

float4 VelocityPS(MapInput input) : COLOR0
{
    float4 position = tex2D(ParticleSampler, input.self);
    float4 velocity = tex2D(ParticleSampler, input.below);
    return velocity - (position - 0.5) * fStep;
}

float4 PositionPS(MapInput input) : COLOR0
{
    float4 position = tex2D(ParticleSampler, input.self);
    float4 velocity = tex2D(ParticleSampler, input.below);
    return position + (velocity - 0.5) * fStep;
}

technique TShader
{
    pass Stars
    {
        VertexShader = compile vs_2_0 StarVS();
        PixelShader = compile ps_2_0 StarPS();
        CullMode = None;
        ZEnable = True;
        ZWriteEnable = True;
    }
    pass Seed
    {
        VertexShader = NULL;
        PixelShader = compile ps_2_0 SeedPS();
        CullMode = None;
        ZEnable = False;
    }
    pass Advance
    {
        VertexShader = NULL;
        PixelShader = compile ps_2_0 AdvancePS();
        CullMode = None;
        ZEnable = False;
    }
    pass Velocity
    {
        VertexShader = NULL;
        PixelShader = compile ps_2_0 VelocityPS();
        CullMode = None;
        ZEnable = False;
    }
    pass Position
    {
        VertexShader = NULL;
        PixelShader = compile ps_2_0 PositionPS();
        CullMode = None;
        ZEnable = False;
    }
}
