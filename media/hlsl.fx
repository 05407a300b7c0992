// The particle demo's effect: technique "TShader" with the five passes the program drives.
//
// The particle state map is 64 x 4 texels of four floats; column i is particle i.
//   row 0  position in map space: xyz in [Lo, Hi] (the box is [0, 1] in every axis), w the
//          star's spin angle in turns, kept in [0, 1)
//   row 1  velocity: xyz = Neutral + velocity, w = Neutral + spin per frame / MoveStep
//   row 2  the program's constant row, 0x00807C80: Neutral in red and blue, four steps of
//          1/255 less in green. Read as "the row below the velocity" it is the gravity.
//   row 3  unused
// Seeding puts every component of rows 0 and 1 in [0.45, 0.55): the particles start bunched
// at the centre of the box with small velocities in every direction and fly apart.
//
// Each frame, pass 2 integrates rows 0 and 1 from themselves and the row below them, pass 3
// turns velocities at the walls and limits them, pass 4 keeps positions inside the box. The
// program gives no time step: the simulation advances once per drawn frame. The steps below
// are tuned for TunedRate frames a second, what the software device reaches in the default
// window on two processors. Speeds scale with the frame rate and the fall with its square: at
// 60 frames a second the stars drift eleven times slower and float down, at 1300 they fly twice
// as fast and fall four times as hard, and the simulation is equally stable at any rate,
// because every step is bounded per frame.

float4x4 mWVP : WORLDVIEWPROJECTION;
float4 vVector = { 0.5, 0.5, 0.5, 1.0 };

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

// ---- tuning -----------------------------------------------------------------------------------
static const float TunedRate = 650.0;        // frames a second the steps are made for
static const float Neutral = 128.0 / 255.0;  // a velocity component of this value is at rest
static const float SpeedScale = 10.0;        // map units a second per unit of velocity offset
static const float Gravity = 0.3;            // map units a second squared, downwards
static const float MaxOffset = 0.1;          // velocity offsets are held within +-MaxOffset
static const float MaxSpin = 0.6;            // turns a second of the fastest spinning star
static const float Lo = 0.055;               // a star's centre stays a star radius from a wall
static const float Hi = 0.945;

// Map units moved per frame for a velocity offset of 1.
static const float MoveStep = SpeedScale / TunedRate;
// The fall of one frame in whole quanta of 2^-24 per 1/255 step of the constant row: a
// velocity changed by whole quanta is changed exactly (every velocity lies below 1), so
// rounding cannot make the fall stronger on the way up than on the way down.
static const float Quantum = 1.0 / 16777216.0;
static const float FallQuanta = floor(Gravity / (SpeedScale * TunedRate) / 4.0 / Quantum + 0.5);
static const float FallPerStep = FallQuanta * Quantum;
// The velocity change of one frame of gravity: the constant row is four steps below Neutral.
static const float FallPerFrame = 4.0 * FallPerStep;
// Map units fallen in one frame for the gravity's half velocity step.
static const float HalfFall = 0.5 * FallPerFrame * MoveStep;
// Velocity offset squared gained per map unit of height, for keeping the energy of a bounce.
static const float BounceEnergy = 2.0 * FallPerFrame / MoveStep;

// ---- the box as the stars see it ----------------------------------------------------------------
static const float BoxSize = 2.1;            // edge of InBox.x: map space [0, 1] -> [-1.05, 1.05]
static const float3 LightDirection = { -0.2182179, -0.4364358, 0.8728716 }; // light 0's

// ---- pass 0: the stars ----------------------------------------------------------------------------
struct StarInput
{
    float3 position : POSITION;
    float3 normal : NORMAL;
    float2 uv : TEXCOORD0;
    float4 particle : SAMPLE; // row 0 of this star's particle, from the displacement map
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
    float turn = input.particle.w * 6.2831853;
    float s = sin(turn);
    float c = cos(turn);
    // The star spins about the box's vertical axis.
    float3 p = float3(input.position.x * c + input.position.z * s, input.position.y,
                      input.position.z * c - input.position.x * s);
    float3 n = float3(input.normal.x * c + input.normal.z * s, input.normal.y,
                      input.normal.z * c - input.normal.x * s);
    float3 centre = (input.particle.xyz - 0.5) * BoxSize;
    output.position = mul(float4(p + centre, 1.0), mWVP);
    output.uv = input.uv;
    // Lit from light 0's direction on both sides, brighter the higher the star flies.
    float lit = abs(dot(normalize(n), -LightDirection));
    float height = saturate(input.particle.y);
    float3 tint = lerp(float3(1.0, 0.72, 0.45), float3(1.0, 1.0, 0.85), height);
    output.shade = float4(tint * (0.35 + 0.75 * lit), 1.0);
    return output;
}

float4 StarPS(float2 uv : TEXCOORD0, float4 shade : COLOR0) : COLOR0
{
    return tex2D(DecaleSampler, uv) * shade;
}

// ---- pass 1: seeding writes the vector ------------------------------------------------------------
float4 SeedPS() : COLOR0
{
    return vVector;
}

// ---- passes 2 to 4: the update ---------------------------------------------------------------------
struct MapInput
{
    float2 self : TEXCOORD0;  // the output texel (pass 2) or row 0 (passes 3 and 4)
    float2 below : TEXCOORD1; // the texel one row below it (pass 2) or row 1
};

// Pass 2, rows 0 and 1: position += velocity, velocity += gravity (from the constant row).
// The position also takes half of this frame's fall, so that a free flight follows its
// parabola exactly and gains no energy frame after frame.
float4 AdvancePS(MapInput input) : COLOR0
{
    float4 self = tex2D(ParticleSampler, input.self);
    float4 below = tex2D(ParticleSampler, input.below);
    if (input.self.y < 0.25)
        return self + (below - Neutral) * MoveStep + float4(0.0, -HalfFall, 0.0, 0.0);
    float4 steps = floor((below - Neutral) * 255.0 + 0.5); // whole 1/255 steps
    return self + steps * FallPerStep;
}

// Pass 3, row 1: a star beyond a wall turns back towards the inside; at the floor and the
// ceiling the speed gives back the height that pass 4's clamp adds or takes, so bounces
// neither gain nor lose energy over any number of frames. The spin is set per column.
float4 VelocityPS(MapInput input) : COLOR0
{
    float4 position = tex2D(ParticleSampler, input.self);
    float4 velocity = tex2D(ParticleSampler, input.below);
    float3 offset = velocity.xyz - Neutral;
    float3 under = position.xyz < Lo;
    float3 over = position.xyz > Hi;
    offset = lerp(offset, abs(offset), under);
    offset = lerp(offset, -abs(offset), over);
    float sunk = max(Lo - position.y, 0.0);
    float raised = max(position.y - Hi, 0.0);
    float energy = offset.y * offset.y + BounceEnergy * (raised - sunk);
    offset.y = sign(offset.y) * sqrt(max(energy, 0.0));
    offset = clamp(offset, -MaxOffset, MaxOffset);
    float spin = (frac(input.self.x * 37.0) * 2.0 - 1.0) * MaxSpin / TunedRate;
    return float4(Neutral + offset, Neutral + spin / MoveStep);
}

// Pass 4, row 0: positions stay inside the box, the spin angle within one turn.
float4 PositionPS(MapInput input) : COLOR0
{
    float4 position = tex2D(ParticleSampler, input.self);
    return float4(clamp(position.xyz, Lo, Hi), frac(position.w));
}

technique TShader
{
    pass Stars
    {
        VertexShader = compile vs_2_0 StarVS();
        PixelShader = compile ps_2_0 StarPS();
        CullMode = CCW;
    }
    pass Seed
    {
        VertexShader = NULL;
        PixelShader = compile ps_2_0 SeedPS();
        CullMode = None;
        AlphaBlendEnable = False;
    }
    pass Advance
    {
        VertexShader = NULL;
        PixelShader = compile ps_2_0 AdvancePS();
        CullMode = None;
        AlphaBlendEnable = False;
    }
    pass Velocity
    {
        VertexShader = NULL;
        PixelShader = compile ps_2_0 VelocityPS();
        CullMode = None;
        AlphaBlendEnable = False;
    }
    pass Position
    {
        VertexShader = NULL;
        PixelShader = compile ps_2_0 PositionPS();
        CullMode = None;
        AlphaBlendEnable = False;
    }
}
