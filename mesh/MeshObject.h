// CMeshObject: one mesh loaded from an X file with its materials and textures, drawn subset by
// subset. The mesh is loaded and optimised once in system memory; a default-pool copy, made
// after every device creation or reset and thrown away before it, is what Draw draws.
// Materials and textures survive resets. The star instances use m_systemMesh and m_deviceMesh
// directly, and scene drawing reads m_textureTable.
#pragma once

#include "platform/d3dx9/D3DX9.h"

class CMeshObject {
public:
    // Copies at most 511 characters of the name.
    explicit CMeshObject(const CHAR* name);
    virtual ~CMeshObject();

    CMeshObject(const CMeshObject&) = delete;
    CMeshObject& operator=(const CMeshObject&) = delete;

    // Loads mesh, materials and textures, each file found through the media search. The
    // loader's and the optimiser's failures come back unchanged; a texture that does not load
    // leaves its entry null.
    HRESULT CreateDeviceObjects(IDirect3DDevice9* device, const CHAR* fileName);
    // Makes m_deviceMesh; E_FAIL without a system mesh or when the copy fails.
    HRESULT AcquireVolatileObjects(IDirect3DDevice9* device);
    HRESULT ReleaseVolatileObjects();
    HRESULT DestroyDeviceObjects();
    // E_FAIL without a device mesh. The opaque pass draws the subsets whose diffuse alpha is
    // 1.0 or more, the translucent pass those whose alpha is not exactly 1.0; no render state
    // of its own is changed.
    HRESULT Draw(IDirect3DDevice9* device, bool drawOpaqueSubsets = true,
                 bool drawTranslucentSubsets = true);

    CHAR m_meshName[512];
    ID3DXMesh* m_systemMesh;
    ID3DXMesh* m_deviceMesh;
    DWORD m_materialCount;
    D3DMATERIAL9* m_materialTable;
    IDirect3DTexture9** m_textureTable;
    bool m_applyMaterials;

private:
    void ApplyMaterial(IDirect3DDevice9* device, DWORD subset);
};
