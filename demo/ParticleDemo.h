// The particle demo: the one application built on the shell. 64 particles live in a 64 x 4
// texel float render target (the particle state map) that passes of the effect "hlsl.fx"
// advance every frame; 64 star meshes, each vertex carrying a lookup coordinate into its
// particle's texel, are drawn while the map is bound to the displacement-map sampler, inside
// a lit box. The arrow keys and Z and X steer the camera; two statistics lines and a preview of
// the map are drawn over the scene.
//
// The class's operations are spread over the folder by concern: main.cpp (the entry point, the
// hooks and the media), ParticleMap.cpp (the state map), StarSet.cpp (the star instances),
// Camera.cpp (keys and transforms) and SceneDraw.cpp (the frame, the light and the overlay).
#pragma once

#include "demo/StarSet.h"
#include "font/TextFont.h"
#include "mesh/MeshObject.h"
#include "platform/d3d9/Direct3D9.h"
#include "platform/d3dx9/D3DX9.h"
#include "platform/win32/Win32.h"
#include "shell/AppShell.h"

// The star vertex as the demo clones the star meshes: position, normal, texture coordinate and
// the lookup coordinate that the tessellator samples the displacement map at. 40 bytes.
struct StarVertex {
    FLOAT x, y, z;
    FLOAT nx, ny, nz;
    FLOAT u, v;
    FLOAT lookupU, lookupV;
};
static_assert(sizeof(StarVertex) == 40);

// The declaration of StarVertex; serves for the vertex declaration and for cloning the stars.
extern const D3DVERTEXELEMENT9 StarVertexElements[5];

// Screen-space vertices drawn into the particle state map.
struct ColorQuadVertex {
    FLOAT x, y, z, rhw;
    D3DCOLOR diffuse;
};
#define D3DFVF_COLORQUADVERTEX (D3DFVF_XYZRHW | D3DFVF_DIFFUSE)

struct MapQuadVertex {
    FLOAT x, y, z, rhw;
    FLOAT tu0, tv0;
    FLOAT tu1, tv1;
};
#define D3DFVF_MAPQUADVERTEX (D3DFVF_XYZRHW | D3DFVF_TEX2)

// A corner of the particle map's preview square.
struct PreviewVertex {
    FLOAT x, y, z, rhw;
    FLOAT u, v;
};
#define D3DFVF_PREVIEWVERTEX (D3DFVF_XYZRHW | D3DFVF_TEX1)

// The camera keys as read at the last scene advance: 1 while held, else 0.
struct CameraKeys {
    DWORD keyUp;
    DWORD keyDown;
    DWORD keyLeft;
    DWORD keyRight;
    DWORD keyZ;
    DWORD keyX;
};

// The particle map: a column per particle, rows position, velocity, constant, unused.
inline constexpr UINT PARTICLE_COUNT = 64;
inline constexpr UINT PARTICLE_MAP_ROWS = 4;

// Zeroes the light and fills type, white diffuse, position, normalised direction and range.
void InitLight(D3DLIGHT9& light, D3DLIGHTTYPE type, FLOAT x, FLOAT y, FLOAT z);

class CParticleDemo : public CAppShell {
public:
    CParticleDemo();
    ~CParticleDemo() override;

protected:
    // --- Hooks (main.cpp; AdvanceScene in Camera.cpp, DrawScene in SceneDraw.cpp) --------
    HRESULT AcceptDevice(const D3DCAPS9* caps, DWORD behaviorFlags, D3DFORMAT adapterFormat,
                         D3DFORMAT backBufferFormat) override;
    HRESULT InitScene() override;
    HRESULT CreateDeviceObjects() override;
    HRESULT AcquireVolatileObjects() override;
    HRESULT AdvanceScene() override;
    HRESULT DrawScene() override;
    HRESULT ReleaseVolatileObjects() override;
    HRESULT DestroyDeviceObjects() override;
    HRESULT ShutdownScene() override;
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

    // --- The particle state map (ParticleMap.cpp) ----------------------------------------
    // Step 5 of AcquireVolatileObjects: E_FAIL when the texture or its surface cannot be had.
    HRESULT CreateParticleMap();
    // Fresh start values from the generator; its own scene, the caller's targets restored.
    HRESULT SeedParticleMap();
    // One simulation step; inside DrawScene's scene, between its save and restore.
    HRESULT UpdateParticleMap();

    // --- Camera (Camera.cpp) ---------------------------------------------------------------
    CameraKeys* ReadCameraKeys(CameraKeys* keys);
    // Step 8 of AcquireVolatileObjects: world, unrotated view and projection.
    void SetInitialTransforms();

    // --- Scene (SceneDraw.cpp) --------------------------------------------------------------
    // Step 7 of AcquireVolatileObjects: light 0 and the fixed-function defaults.
    void SetSceneDefaults();
    HRESULT DrawOverlayText();

    // --- Members, in declaration order ----------------------------------------------------
    IDirect3DVertexDeclaration9* m_vertexDecl;
    CMeshObject* m_boxMesh;
    CStarSet* m_stars;
    ID3DXEffect* m_effect;
    D3DXHANDLE m_technique;
    D3DXHANDLE m_wvpParam;
    D3DXHANDLE m_vectorParam;
    IDirect3DTexture9* m_particleMap;
    IDirect3DSurface9* m_particleSurface;
    DWORD m_loading; // while set, WM_PAINT shows the loading message
    CTextFont* m_font;
    CameraKeys m_keys;
    D3DXMATRIX m_view;
    D3DXMATRIX m_proj;
    FLOAT m_pitch;    // rotation of the scene about x, radians
    FLOAT m_yaw;      // rotation of the scene about y, radians
    FLOAT m_distance; // eye distance from the origin along -z
};
