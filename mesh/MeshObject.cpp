// CMeshObject: loading with the media search, the optimisation in place, the material and
// texture tables, the four lifecycle steps and the opaque and translucent passes of Draw.
#include "mesh/MeshObject.h"

#include "mesh/MediaReport.h"
#include "mesh/MediaSearch.h"

#include <new>

namespace {

// ATTRSORT groups the faces by material and builds the attribute table, so DrawSubset can draw a
// subset as one range; VERTEXCACHE then reorders faces within each group.
const DWORD kOptimizeFlags = D3DXMESHOPT_COMPACT | D3DXMESHOPT_ATTRSORT | D3DXMESHOPT_VERTEXCACHE;

} // namespace

CMeshObject::CMeshObject(const CHAR* name)
    : m_meshName{}, m_systemMesh(nullptr), m_deviceMesh(nullptr), m_materialCount(0),
      m_materialTable(nullptr), m_textureTable(nullptr), m_applyMaterials(true) {
    // The size includes the terminator, hence 511 characters at most; a null name becomes the
    // empty text.
    CopyStringBounded(m_meshName, name ? name : "", sizeof m_meshName);
}

CMeshObject::~CMeshObject() {
    DestroyDeviceObjects();
}

// Loads in order: mesh, optimisation, tables, textures. A failure after the mesh has loaded leaves
// m_systemMesh and any table already made in place until DestroyDeviceObjects or the next load
// clears them.
HRESULT CMeshObject::CreateDeviceObjects(IDirect3DDevice9* device, const CHAR* fileName) {
    // A second load gives back what the first one holds.
    DestroyDeviceObjects();

    // Whatever the search leaves in the buffer is used, found or not.
    CHAR path[MAX_PATH];
    // The search leaves its output untouched when it refuses its arguments, such as a null file
    // name, so the buffer must already hold a terminated text.
    path[0] = '\0';
    LocateMediaFile(path, MAX_PATH, fileName);

    ID3DXBuffer* adjacency = nullptr;
    ID3DXBuffer* materials = nullptr;
    HRESULT hr = D3DXLoadMeshFromX(path, D3DXMESH_SYSTEMMEM, device, &adjacency, &materials,
                                   nullptr, &m_materialCount, &m_systemMesh);
    if (FAILED(hr))
        return hr;

    hr = m_systemMesh->OptimizeInplace(
        kOptimizeFlags, adjacency ? static_cast<DWORD*>(adjacency->GetBufferPointer()) : nullptr,
        nullptr, nullptr, nullptr);
    if (SUCCEEDED(hr)) {
        // Without materials both tables stay null and the count of 0 makes the loops in Draw run
        // zero times.
        if (materials && m_materialCount > 0) {
            const auto* loaded = static_cast<const D3DXMATERIAL*>(materials->GetBufferPointer());
            // The nothrow form turns exhausted memory into a null pointer, so control still
            // reaches the release of the two buffers below.
            m_materialTable = new (std::nothrow) D3DMATERIAL9[m_materialCount];
            if (m_materialTable)
                m_textureTable = new (std::nothrow) IDirect3DTexture9*[m_materialCount];
            if (!m_materialTable || !m_textureTable) {
                hr = E_OUTOFMEMORY;
            } else {
                for (DWORD i = 0; i < m_materialCount; ++i) {
                    m_materialTable[i] = loaded[i].MatD3D;
                    // new[] leaves the pointers uninitialised, and DestroyDeviceObjects releases
                    // every entry that is not null.
                    m_textureTable[i] = nullptr;
                    if (loaded[i].pTextureFilename) {
                        CHAR name[MAX_PATH];
                        CHAR texturePath[MAX_PATH];
                        texturePath[0] = '\0';
                        CopyStringBounded(name, loaded[i].pTextureFilename, MAX_PATH);
                        LocateMediaFile(texturePath, MAX_PATH, name);
                        // From here to the end of the block this result hides the material array
                        // of the same name, so the file name has to be copied out before it.
                        const HRESULT loaded =
                            D3DXCreateTextureFromFileA(device, texturePath, &m_textureTable[i]);
                        if (FAILED(loaded)) {
                            m_textureTable[i] = nullptr;
                            ReportMediaFailure(name, loaded, "the mesh is drawn without it");
                        }
                    }
                }
                hr = S_OK;
            }
        } else {
            hr = S_OK;
        }
    }
    // The texture file names point into the materials buffer, so it may go only after the loop;
    // both buffers are released whether or not the optimisation succeeded.
    if (adjacency)
        adjacency->Release();
    if (materials)
        materials->Release();
    return hr;
}

HRESULT CMeshObject::AcquireVolatileObjects(IDirect3DDevice9* device) {
    if (!m_systemMesh)
        return E_FAIL;
    // A copy from an earlier call is released first, as the clone overwrites the pointer.
    ReleaseVolatileObjects();
    if (FAILED(m_systemMesh->CloneMeshFVF(0, m_systemMesh->GetFVF(), device, &m_deviceMesh))) {
        m_deviceMesh = nullptr;
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CMeshObject::ReleaseVolatileObjects() {
    if (m_deviceMesh) {
        m_deviceMesh->Release();
        // Null makes a repeated call harmless and makes Draw return E_FAIL until the next
        // AcquireVolatileObjects.
        m_deviceMesh = nullptr;
    }
    return S_OK;
}

HRESULT CMeshObject::DestroyDeviceObjects() {
    ReleaseVolatileObjects();
    if (m_textureTable) {
        for (DWORD i = 0; i < m_materialCount; ++i) {
            if (m_textureTable[i]) {
                m_textureTable[i]->Release();
                m_textureTable[i] = nullptr;
            }
        }
    }
    delete[] m_textureTable;
    m_textureTable = nullptr;
    delete[] m_materialTable;
    m_materialTable = nullptr;
    if (m_systemMesh) {
        m_systemMesh->Release();
        m_systemMesh = nullptr;
    }
    // The count bounds the texture loop above, so it is cleared only after the textures are
    // released.
    m_materialCount = 0;
    return S_OK;
}

// A table an allocation failure left out reads as a white opaque material without texture
// rather than as memory that is not there.
void CMeshObject::ApplyMaterial(IDirect3DDevice9* device, DWORD subset) {
    if (m_materialTable)
        device->SetMaterial(&m_materialTable[subset]);
    // Null is set too, otherwise the texture of the subset drawn before would stay bound.
    device->SetTexture(0, m_textureTable ? m_textureTable[subset] : nullptr);
}

HRESULT CMeshObject::Draw(IDirect3DDevice9* device, bool drawOpaqueSubsets,
                          bool drawTranslucentSubsets) {
    if (!m_deviceMesh)
        return E_FAIL;
    // Without a table every subset counts as alpha 1.0: all go to the opaque pass, none to the
    // translucent one.
    auto alpha = [&](DWORD i) { return m_materialTable ? m_materialTable[i].Diffuse.a : 1.0f; };
    if (drawOpaqueSubsets) {
        for (DWORD i = 0; i < m_materialCount; ++i) {
            if (m_applyMaterials) {
                // With alphas 1.0, 0.5 and 1.5 this pass draws subsets 0 and 2, and the
                // translucent pass draws 1 and 2, so subset 2 is drawn twice when both passes run.
                if (alpha(i) < 1.0f)
                    continue;
                ApplyMaterial(device, i);
            }
            m_deviceMesh->DrawSubset(i);
        }
    }
    // With m_applyMaterials off, the opaque pass has no alpha test and draws every subset with the
    // device's current material and texture, so nothing is left for this pass.
    if (drawTranslucentSubsets && m_applyMaterials) {
        for (DWORD i = 0; i < m_materialCount; ++i) {
            if (alpha(i) == 1.0f)
                continue;
            ApplyMaterial(device, i);
            m_deviceMesh->DrawSubset(i);
        }
    }
    return S_OK;
}
