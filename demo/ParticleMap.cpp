// The particle state map: a 64 x 4 texel A32B32G32R32F render target that is also the
// displacement map the stars read their positions from. Column i is particle i; row 0 holds
// its position, row 1 its velocity, row 2 a constant row the update reads, row 3 is unused.
// Seeding writes start values from the platform's pseudo-random generator through effect
// pass 1; each frame passes 2, 3 and 4 render the next state into the map itself and a
// fixed-function quad rewrites the constant row. Everything stays on the device: only the
// quads below travel from memory, with DrawPrimitiveUP.
#include "demo/ParticleDemo.h"

#include "platform/win32/CRuntime.h"

namespace {

constexpr D3DVIEWPORT9 kMapViewport = {0, 0, PARTICLE_COUNT, PARTICLE_MAP_ROWS, 0.0f, 1.0f};

// The update's coordinates: u runs from 1/128 at x = 0 to 1 + 1/128 at x = 64, so the centre of
// pixel column i samples u = (i + 0.5) / 64; v addresses rows at 0.125, 0.375, 0.625, 0.875.
constexpr FLOAT kU0 = 0.0078125f;
constexpr FLOAT kU1 = 1.0078125f;

// Pass 2 over rows 0 and 1: set 0 reads the output row, set 1 the row below it.
constexpr MapQuadVertex TVertex[4] = {
    {0.0f, 0.0f, 0.0f, 1.0f, kU0, 0.125f, kU0, 0.375f},
    {64.0f, 0.0f, 0.0f, 1.0f, kU1, 0.125f, kU1, 0.375f},
    {0.0f, 2.0f, 0.0f, 1.0f, kU0, 0.625f, kU0, 0.875f},
    {64.0f, 2.0f, 0.0f, 1.0f, kU1, 0.625f, kU1, 0.875f},
};
// Pass 3 over row 1 (velocity): set 0 reads row 0, set 1 row 1.
constexpr MapQuadVertex TVertexV[4] = {
    {0.0f, 1.0f, 0.0f, 1.0f, kU0, 0.125f, kU0, 0.375f},
    {64.0f, 1.0f, 0.0f, 1.0f, kU1, 0.125f, kU1, 0.375f},
    {0.0f, 2.0f, 0.0f, 1.0f, kU0, 0.125f, kU0, 0.375f},
    {64.0f, 2.0f, 0.0f, 1.0f, kU1, 0.125f, kU1, 0.375f},
};
// Pass 4 over row 0 (position): set 0 reads row 0, set 1 row 1.
constexpr MapQuadVertex TVertexX[4] = {
    {0.0f, 0.0f, 0.0f, 1.0f, kU0, 0.125f, kU0, 0.375f},
    {64.0f, 0.0f, 0.0f, 1.0f, kU1, 0.125f, kU1, 0.375f},
    {0.0f, 1.0f, 0.0f, 1.0f, kU0, 0.125f, kU0, 0.375f},
    {64.0f, 1.0f, 0.0f, 1.0f, kU1, 0.125f, kU1, 0.375f},
};
// The constant row 2, rewritten by the fixed-function pipeline after the passes.
constexpr ColorQuadVertex ClearVertex[4] = {
    {0.0f, 2.0f, 0.0f, 1.0f, 0x00807C80},
    {64.0f, 2.0f, 0.0f, 1.0f, 0x00807C80},
    {0.0f, 3.0f, 0.0f, 1.0f, 0x00807C80},
    {64.0f, 3.0f, 0.0f, 1.0f, 0x00807C80},
};

// One start component in [0.45, 0.55) from the generator.
FLOAT RandomComponent() {
    return (static_cast<FLOAT>(pd::crt::rand()) / 32768.0f - 0.5f) * 0.1f + 0.5f;
}

} // namespace

HRESULT CParticleDemo::CreateParticleMap() {
    if (FAILED(m_device->CreateTexture(PARTICLE_COUNT, PARTICLE_MAP_ROWS, 1,
                                       D3DUSAGE_RENDERTARGET | D3DUSAGE_DMAP, D3DFMT_A32B32G32R32F,
                                       D3DPOOL_DEFAULT, &m_particleMap, nullptr)))
        return E_FAIL;
    if (FAILED(m_particleMap->GetSurfaceLevel(0, &m_particleSurface)))
        return E_FAIL;
    return S_OK;
}

HRESULT CParticleDemo::SeedParticleMap() {
    m_device->BeginScene();

    IDirect3DSurface9* savedTarget = nullptr;
    IDirect3DSurface9* savedDepth = nullptr;
    D3DVIEWPORT9 savedViewport = {};
    m_device->GetRenderTarget(0, &savedTarget);
    m_device->GetDepthStencilSurface(&savedDepth);
    m_device->GetViewport(&savedViewport);

    m_device->SetRenderTarget(0, m_particleSurface);
    m_device->SetDepthStencilSurface(nullptr);
    m_device->SetViewport(&kMapViewport);
    // Rows 2 and 3 keep this colour, (128/255, 128/255, 128/255, 0), until the first frame.
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00808080, 1.0f, 0);

    m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    m_device->SetRenderState(D3DRS_LIGHTING, FALSE);
    m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    m_device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    m_device->SetFVF(D3DFVF_COLORQUADVERTEX);

    ColorQuadVertex quad[4] = {
        {0.0f, 0.0f, 0.5f, 1.0f, 0},
        {0.0f, 0.0f, 0.5f, 1.0f, 0},
        {0.0f, 0.0f, 0.5f, 1.0f, 0},
        {0.0f, 0.0f, 0.5f, 1.0f, 0},
    };

    m_effect->SetTechnique(m_technique);
    m_effect->Begin(nullptr, 0);
    m_effect->Pass(1);
    for (UINT i = 0; i < PARTICLE_COUNT; ++i) {
        for (UINT j = 0; j < 2; ++j) {
            // Red, green, blue in that order: 384 numbers per seeding, column by column.
            const FLOAT red = RandomComponent();
            const FLOAT green = RandomComponent();
            const FLOAT blue = RandomComponent();
            const D3DXVECTOR4 value(red, green, blue, 1.0f);

            const FLOAT x0 = static_cast<FLOAT>(i), x1 = static_cast<FLOAT>(i + 1);
            const FLOAT y0 = static_cast<FLOAT>(j), y1 = static_cast<FLOAT>(j + 1);
            quad[0].x = x0, quad[0].y = y0;
            quad[1].x = x1, quad[1].y = y0;
            quad[2].x = x0, quad[2].y = y1;
            quad[3].x = x1, quad[3].y = y1;

            m_effect->SetVector(m_vectorParam, &value);
            m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ColorQuadVertex));
        }
    }
    m_effect->End();

    m_device->SetRenderTarget(0, savedTarget);
    m_device->SetDepthStencilSurface(savedDepth);
    m_device->SetViewport(&savedViewport);
    if (savedTarget)
        savedTarget->Release();
    if (savedDepth)
        savedDepth->Release();
    return m_device->EndScene();
}

HRESULT CParticleDemo::UpdateParticleMap() {
    m_device->SetRenderTarget(0, m_particleSurface);
    m_device->SetDepthStencilSurface(nullptr);
    m_device->SetViewport(&kMapViewport);

    m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    m_device->SetRenderState(D3DRS_LIGHTING, FALSE);
    m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    m_device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    m_device->SetFVF(D3DFVF_MAPQUADVERTEX);

    m_effect->SetTechnique(m_technique);
    m_effect->Begin(nullptr, 0);
    m_effect->Pass(2);
    m_effect->SetTexture("ParticleMap", m_particleMap);
    m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, TVertex, sizeof(MapQuadVertex));
    m_effect->Pass(3);
    m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, TVertexV, sizeof(MapQuadVertex));
    m_effect->Pass(4);
    m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, TVertexX, sizeof(MapQuadVertex));
    m_effect->End();

    m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    m_device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    m_device->SetFVF(D3DFVF_COLORQUADVERTEX);
    m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, ClearVertex, sizeof(ColorQuadVertex));

    // The depth test stays off; the scene turns it on again.
    m_device->SetRenderState(D3DRS_LIGHTING, TRUE);
    return S_OK;
}
