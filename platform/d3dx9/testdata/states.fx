// Fixed-function passes assigning render, texture-stage, sampler, light, material and transform
// states in the spellings effect files use; several techniques, the keyword in any case.

float4x4 mView = { 1, 0, 0, 0,  0, 1, 0, 0,  0, 0, 1, 0,  0, 0, 5, 1 };
float4 vAmbient = { 0.25, 0.5, 0.75, 1.0 };
float fPointSize = 3.0;
bool bLighting = false;
texture tBase;
texture tDetail;

sampler DetailSampler = sampler_state
{
    Texture = (tDetail);
    MinFilter = D3DTEXF_POINT;
    MagFilter = Linear;
    AddressU = MIRROR;
};

technique Blend
{
    pass Transparent
    {
        AlphaBlendEnable = TRUE;
        SrcBlend = SrcAlpha;
        DestBlend = D3DBLEND_INVSRCALPHA;
        BlendOp = Add;
        ZWriteEnable = false;
        ZFunc = LessEqual;
        CullMode = CW;
        CullMode = CCW;
        FillMode = Wireframe;
        AlphaRef = 128;
        AlphaFunc = Greater;
        AlphaTestEnable = true;
        ColorWriteEnable = Red | Green | Blue;
        FogStart = 0.5;
        PointSize = (fPointSize);
        Lighting = <bLighting>;
        TextureFactor = 0x00804020;

        ColorOp[0] = Modulate;
        ColorArg1[0] = Texture;
        ColorArg2[0] = D3DTA_DIFFUSE;
        AlphaOp[1] = Disable;
        ColorOp[1] = SelectArg2;

        Texture[0] = <tBase>;
        MinFilter[0] = Linear;
        AddressV[0] = Clamp;
        Sampler[1] = <DetailSampler>;

        VertexShader = NULL;
        PixelShader = NULL;
    }
    pass Lit
    {
        LightEnable[0] = true;
        LightType[0] = Point;
        LightDiffuse[0] = float4(1.0, 0.5, 0.25, 1.0);
        LightPosition[0] = float3(1, 2, 3);
        LightRange[0] = 100.0;
        LightAttenuation0[0] = 1.0;
        MaterialDiffuse = float4(0.5, 0.5, 0.5, 1.0);
        MaterialPower = 8.0;
        Ambient = <vAmbient>;
        ViewTransform = <mView>;
        WorldTransform[1] = <mView>;
        NPatchMode = 2.0;
        VertexShaderConstant4[8] = <mView>;
        PixelShaderConstantF[2] = float4(1, 2, 3, 4);
        ClipPlane[0] = float4(0, 1, 0, -2);
        FVF = XYZ | Normal | Tex1;
    }
}

TECHNIQUE Second
{
    pass
    {
        ZEnable = False;
        StencilEnable = True;
        StencilMask = 255;
        ShadeMode = Flat;
    }
}

Technique third
{
    pass A { CullMode = None; }
    pass B { CullMode = CW; }
    pass C { CullMode = CCW; }
}
