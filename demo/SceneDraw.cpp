// One frame of the demo: a step of the particle simulation rendered into the state map, then
// the lit box with the fixed-function pipeline, the 64 stars with effect pass 0 while N-patch
// mode is on and the map is bound to the displacement-map sampler, a 128 x 128 preview of the
// map in the bottom-right corner and the two statistics lines. Also the light and the
// fixed-function defaults every new or reset device starts from.
#include "demo/ParticleDemo.h"

namespace {

constexpr D3DCOLOR kBackground = 0x00404080;
constexpr D3DCOLOR kOverlayColour = 0xFFFFFF00;
constexpr FLOAT kPreviewSize = 128.0f;

} // namespace

void InitLight(D3DLIGHT9& light, D3DLIGHTTYPE type, FLOAT x, FLOAT y, FLOAT z) {
    light = {};
    light.Type = type;
    light.Diffuse.r = 1.0f;
    light.Diffuse.g = 1.0f;
    light.Diffuse.b = 1.0f;
    light.Position = D3DXVECTOR3(x, y, z);
    const D3DXVECTOR3 given(x, y, z);
    D3DXVECTOR3 direction;
    D3DXVec3Normalize(&direction, &given);
    light.Direction = direction;
    light.Range = 1000.0f;
}

void CParticleDemo::SetSceneDefaults() {
    D3DLIGHT9 light;
    InitLight(light, D3DLIGHT_DIRECTIONAL, -0.5f, -1.0f, 2.0f);
    m_device->SetLight(0, &light);
    m_device->LightEnable(0, TRUE);
    m_device->SetRenderState(D3DRS_LIGHTING, TRUE);

    m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    m_device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    m_device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    m_device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    m_device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);

    m_device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    m_device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);

    m_device->SetRenderState(D3DRS_DITHERENABLE, FALSE);
    m_device->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    m_device->SetRenderState(D3DRS_AMBIENT, 0x000F0F0F);
}

HRESULT CParticleDemo::DrawScene() {
    if (FAILED(m_device->BeginScene()))
        return S_OK;

    // The simulation step renders into the map; the frame's targets are put back after it.
    IDirect3DSurface9* savedTarget = nullptr;
    IDirect3DSurface9* savedDepth = nullptr;
    D3DVIEWPORT9 savedViewport = {};
    m_device->GetRenderTarget(0, &savedTarget);
    m_device->GetDepthStencilSurface(&savedDepth);
    m_device->GetViewport(&savedViewport);
    UpdateParticleMap();
    m_device->SetRenderTarget(0, savedTarget);
    m_device->SetDepthStencilSurface(savedDepth);
    m_device->SetViewport(&savedViewport);
    if (savedTarget)
        savedTarget->Release();
    if (savedDepth)
        savedDepth->Release();

    m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBackground, 1.0f, 0);

    // The box, lit by light 0 with its materials; stage 0 passes the lit colour alone.
    m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_USEW);
    m_device->SetRenderState(D3DRS_LIGHTING, TRUE);
    m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    D3DXMATRIX world;
    D3DXMatrixIdentity(&world);
    m_device->SetTransform(D3DTS_WORLD, &world);
    m_device->SetTransform(D3DTS_VIEW, &m_view);
    m_device->SetTransform(D3DTS_PROJECTION, &m_proj);
    m_boxMesh->Draw(m_device, true, true);

    // The stars: pass 0 places every vertex by the texel its lookup coordinate points at.
    m_device->SetRenderState(D3DRS_LIGHTING, FALSE);
    m_device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    m_device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    m_effect->SetTechnique(m_technique);
    m_effect->Begin(nullptr, 0);
    m_effect->Pass(0);
    D3DXMATRIX wvp;
    D3DXMatrixMultiply(&wvp, &m_view, &m_proj);
    m_effect->SetMatrix(m_wvpParam, &wvp);
    CMeshObject* firstStar = m_stars->StarAt(0)->Mesh();
    IDirect3DTexture9* decale =
        firstStar->m_textureTable != nullptr ? firstStar->m_textureTable[0] : nullptr;
    m_effect->SetTexture("DecaleMap", decale);
    // N-patch mode, one segment per edge: the path on which the lookup element is sampled.
    m_device->SetNPatchMode(1.0f);
    m_device->SetVertexDeclaration(m_vertexDecl);
    m_device->SetTexture(D3DDMAPSAMPLER, m_particleMap);
    for (INT i = 0; i < CStarSet::STAR_COUNT; ++i)
        m_stars->StarAt(i)->Mesh()->Draw(m_device, true, true);
    m_device->SetNPatchMode(0.0f);
    m_effect->End();

    // The preview square: the whole map stretched over 128 x 128 pixels with point filtering.
    m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    m_device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    m_device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    m_device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    m_device->SetFVF(D3DFVF_PREVIEWVERTEX);
    m_device->SetVertexShader(nullptr);
    m_device->SetPixelShader(nullptr);
    // Placed from the back buffer, not m_clientArea: in fullscreen the client area still
    // holds the windowed size, and the square would float inside the screen.
    const FLOAT right = static_cast<FLOAT>(m_backBufferDesc.Width);
    const FLOAT bottom = static_cast<FLOAT>(m_backBufferDesc.Height);
    const PreviewVertex square[4] = {
        {right - kPreviewSize, bottom - kPreviewSize, 0.0f, 1.0f, 0.0f, 0.0f},
        {right, bottom - kPreviewSize, 0.0f, 1.0f, 1.0f, 0.0f},
        {right, bottom, 0.0f, 1.0f, 1.0f, 1.0f},
        {right - kPreviewSize, bottom, 0.0f, 1.0f, 0.0f, 1.0f},
    };
    m_device->SetTexture(0, m_particleMap);
    m_device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, square, sizeof(PreviewVertex));
    m_device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    m_device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);

    DrawOverlayText();

    m_device->EndScene();
    return S_OK;
}

HRESULT CParticleDemo::DrawOverlayText() {
    char text[260] = {};
    FLOAT y = 40.0f;

    // The device line below, the frame line on top; the device line is drawn first.
    lstrcpyA(text, m_deviceStats);
    y -= 20.0f;
    m_font->DrawString(2.0f, y, kOverlayColour, text, 0);

    lstrcpyA(text, m_frameStats);
    y -= 20.0f;
    m_font->DrawString(2.0f, y, kOverlayColour, text, 0);
    return S_OK;
}
