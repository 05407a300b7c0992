float4 main(float4 a : COLOR0) : COLOR0 {
    float2 x = a;
    float4 y = x;
    return dot(a) + foo + a.q;
}
technique { pass { VertexShader = compile vs_9_9 main(); PixelShader = asm { mov r0, c0 }; } }
