// The star instances and their set (see StarSet.h).
#include "demo/StarSet.h"

#include "demo/ParticleDemo.h"
#include "mesh/MediaReport.h"

#include <cstring>

// Gives each star its own mesh whose vertices all carry the map coordinate of one particle, so a
// star is placed by its texel and not by a world matrix. The set numbers its stars on construction
// and forwards each device call to all of them. The index must be set before
// AcquireVolatileObjects, which bakes it into the vertex data of a fresh clone.
CStarInstance::CStarInstance() : m_particleIndex(0), m_mesh(new CMeshObject("CD3DFile_Mesh")) {}

CStarInstance::~CStarInstance() {
    DeleteMesh();
}

HRESULT CStarInstance::CreateDeviceObjects(IDirect3DDevice9* device, const char* fileName) {
    return m_mesh->CreateDeviceObjects(device, fileName);
}

// Does nothing while there is no system mesh to clone. CloneMesh overwrites m_deviceMesh, so an
// earlier clone has to be released first.
void CStarInstance::AcquireVolatileObjects(IDirect3DDevice9* device) {
    if (m_mesh->m_systemMesh == nullptr)
        return;
    if (FAILED(m_mesh->m_systemMesh->CloneMesh(D3DXMESH_NPATCHES, StarVertexElements, device,
                                               &m_mesh->m_deviceMesh)))
        return;
    ID3DXMesh* clone = m_mesh->m_deviceMesh;
    D3DXComputeNormals(clone, nullptr);

    // Every vertex of star i reads texel (i, 0) of the map: the centre of the position row.
    const FLOAT lookupU = (static_cast<FLOAT>(m_particleIndex) + 0.5f) / 64.0f;
    // The map has four rows, so the centre of row 0 is 0.5 / 4.
    const FLOAT lookupV = 0.125f;
    BYTE* vertices = nullptr;
    if (FAILED(clone->LockVertexBuffer(0, reinterpret_cast<LPVOID*>(&vertices))))
        return;
    const DWORD count = clone->GetNumVertices();
    for (DWORD k = 0; k < count; ++k) {
        // A vertex takes 40 bytes and its lookup pair the last eight, at 32 and 36; this must
        // match StarVertexElements. Star 5 gets u = 5.5 / 64 = 0.0859375.
        std::memcpy(vertices + 40 * k + 32, &lookupU, sizeof(FLOAT));
        std::memcpy(vertices + 40 * k + 36, &lookupV, sizeof(FLOAT));
    }
    clone->UnlockVertexBuffer();
}

HRESULT CStarInstance::ReleaseVolatileObjects() {
    return m_mesh->ReleaseVolatileObjects();
}

HRESULT CStarInstance::DestroyDeviceObjects() {
    return m_mesh->DestroyDeviceObjects();
}

void CStarInstance::DeleteMesh() {
    delete m_mesh;
    // The set's destructor calls this before each instance's own destructor does; the null makes
    // the second delete a no-op.
    m_mesh = nullptr;
}

CStarSet::CStarSet() {
    for (INT i = 0; i < STAR_COUNT; ++i)
        m_instances[i].SetParticleIndex(i);
}

CStarSet::~CStarSet() {
    for (CStarInstance& star : m_instances)
        star.DeleteMesh();
}

void CStarSet::CreateDeviceObjects(IDirect3DDevice9* device, const char* fileName) {
    HRESULT first = S_OK;
    for (CStarInstance& star : m_instances) {
        const HRESULT hr = star.CreateDeviceObjects(device, fileName);
        // Keeps the earliest failure: after one, later results no longer replace it, yet the
        // remaining stars are still tried.
        if (SUCCEEDED(first))
            first = hr;
    }
    // Not an error: the stars without a mesh are not drawn. One line says so.
    if (FAILED(first))
        ReportMediaFailure(fileName, first, "the stars are not drawn");
}

void CStarSet::AcquireVolatileObjects(IDirect3DDevice9* device) {
    for (CStarInstance& star : m_instances)
        star.AcquireVolatileObjects(device);
}

void CStarSet::ReleaseVolatileObjects() {
    for (CStarInstance& star : m_instances)
        star.ReleaseVolatileObjects();
}

void CStarSet::DestroyDeviceObjects() {
    for (CStarInstance& star : m_instances)
        star.DestroyDeviceObjects();
}
