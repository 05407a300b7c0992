#define QUALITY 2
#define MUL(a, b) ((a) * (b))
#define CAT(a, b) a##b
#if QUALITY > 1 && defined(MUL)
#define TEX CAT(TEX, COORD0)
#elif QUALITY == 1
#error low
#else
#endif
#line 100 "generated.fx"
#pragma pack_matrix(row_major)
float4x4 M;
float4 main(float4 p : TEX) : COLOR0 { return MUL(mul(M, p), 0.5); }
