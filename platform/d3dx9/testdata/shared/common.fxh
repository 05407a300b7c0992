// Shared by include.fx: a colour parameter and the function that scales it.
float4 vBase = { 0.5, 0.5, 0.5, 1.0 };

float4 Scaled(float s)
{
    return vBase * s;
}
