// Parameters of every shape, with defaults, semantics and annotations; one technique uses them.

float4x4 mWorld : WORLD < string UIName = "world"; int Order = 2; > =
    { 1, 0, 0, 0,  0, 2, 0, 0,  0, 0, 3, 0,  4, 5, 6, 1 };
row_major float4x3 mRows = { 1, 2, 3,  4, 5, 6,  7, 8, 9,  10, 11, 12 };
float4 vColor : DIFFUSE = { 0.25, 0.5, 0.75, 1.0 };
float3 vArray[3] = { 1, 2, 3,  4, 5, 6,  7, 8, 9 };
float fScale = 1.5;
int iCount = 7;
bool bEnabled = true;
string sName = "particles";
texture tDiffuse < string ResourceName = "star.bmp"; >;

struct Light
{
    float3 direction;
    float4 colour;
    bool on;
};
Light light = { 0, 0, 1,  1, 1, 1, 1,  true };

static const float kHidden = 9.0;

sampler DiffuseSampler = sampler_state
{
    Texture = <tDiffuse>;
    MinFilter = Linear;
    MagFilter = Linear;
};

float4 Shade(float4 c : COLOR0) : COLOR0
{
    return c * vColor * fScale + light.colour * (light.on ? 1.0 : 0.0) + kHidden * 0.0;
}

float4 Transform(float4 p : POSITION) : POSITION
{
    return mul(p, mWorld) + float4(vArray[1], 0.0) + float4(mul(p, mRows), 0.0);
}

technique Main < string Description = "the main technique"; >
{
    pass Only < bool Blend = false; >
    {
        VertexShader = compile vs_2_0 Transform();
        PixelShader = compile ps_2_0 Shade();
    }
}
