float f0(float x) { return x; }
float f1(float x) { return f0(x) + f0(x); }
float f2(float x) { return f1(x) + f1(x); }
float f3(float x) { return f2(x) + f2(x); }
float f4(float x) { return f3(x) + f3(x); }
float f5(float x) { return f4(x) + f4(x); }
float f6(float x) { return f5(x) + f5(x); }
float f7(float x) { return f6(x) + f6(x); }
float f8(float x) { return f7(x) + f7(x); }
float f9(float x) { return f8(x) + f8(x); }
float fa(float x) { return f9(x) + f9(x); }
float fb(float x) { return fa(x) + fa(x); }
float fc(float x) { return fb(x) + fb(x); }
float fd(float x) { return fc(x) + fc(x); }
float fe(float x) { return fd(x) + fd(x); }
float ff(float x) { return fe(x) + fe(x); }
float fg(float x) { return ff(x) + ff(x); }
float fh(float x) { return fg(x) + fg(x); }
float fi(float x) { return fh(x) + fh(x); }
float4 main(float4 a : TEXCOORD0) : COLOR0 {
  float4 r = 0;

  return fi(a.x) + r;
}
technique t { pass p { PixelShader = compile ps_2_0 main(); } }
