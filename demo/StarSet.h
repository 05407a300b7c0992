// The 64 star instances: each binds one particle (a column of the particle state map) to its own
// copy of the star mesh. When a device is acquired every instance clones its system-memory mesh
// into the StarVertex layout, recomputes the normals and writes into every vertex the lookup
// coordinate of its particle's position texel; the 64 meshes differ in nothing else.
#pragma once

#include "mesh/MeshObject.h"
#include "platform/d3d9/Direct3D9.h"

class CStarInstance {
public:
    CStarInstance(); // a new mesh object; the set gives the particle index afterwards
    ~CStarInstance();
    CStarInstance(const CStarInstance&) = delete;
    CStarInstance& operator=(const CStarInstance&) = delete;

    void SetParticleIndex(INT index) { m_particleIndex = index; }
    HRESULT CreateDeviceObjects(IDirect3DDevice9* device, const char* fileName);
    // The clone with the lookup coordinate baked in, as m_deviceMesh of the mesh object.
    void AcquireVolatileObjects(IDirect3DDevice9* device);
    HRESULT ReleaseVolatileObjects();
    HRESULT DestroyDeviceObjects();
    CMeshObject* Mesh() { return m_mesh; }
    void DeleteMesh();

    INT m_particleIndex;
    CMeshObject* m_mesh;
};

class CStarSet {
public:
    static constexpr INT STAR_COUNT = 64;

    CStarSet(); // instance i shows particle i
    ~CStarSet();
    CStarSet(const CStarSet&) = delete;
    CStarSet& operator=(const CStarSet&) = delete;

    // Loads `fileName` into every instance; a star that fails to load is left undrawn.
    void CreateDeviceObjects(IDirect3DDevice9* device, const char* fileName);
    void AcquireVolatileObjects(IDirect3DDevice9* device);
    void ReleaseVolatileObjects();
    void DestroyDeviceObjects();
    CStarInstance* StarAt(INT index) { return &m_instances[index]; } // no range check

private:
    CStarInstance m_instances[STAR_COUNT];
};
