struct Pair { float2 u; float v; };
static const float kScale = 2 * 2;
#define SCALE(x, k) ((x) * (k))
void twice(float x, out float y, inout float z) { y = x * 2; z += 1; }
float g(float x) { if (x < 0) return -x; return x * 10; }
float4 main(float4 a : TEXCOORD0, float4 b : TEXCOORD1) : COLOR0 {
    float4 r = 0;
    for (int i = 0; i < 4; i++) { if (a.x > i) break; r += a * i; }
    float s = 0;
    [unroll] for (int j = 0; j < 5; j++) { if (j == 2) continue; s += j; }
    float y, z = 1; twice(a.x, y, z);
    Pair p; p.u = a.xy; p.v = b.x;
    float arr[3] = {1, 2, 3}; arr[(int)a.z] = 9;
    float2x2 m = {1, 2, 3, 4};
    r.xy += mul(a.xy, m) + mul(m, b.xy);
    r.z = a.x > b.x ? g(a.y) : SCALE(s, kScale);
    r.w = any(a > 2) && all(b < 3) ? arr[1] : p.v;
    return r + float4(y, z, 0, 0);
}
