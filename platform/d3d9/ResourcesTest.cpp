// Resources: creation checks, which pools lock, lock rectangles and pitches, cube and volume
// levels, buffers, vertex declarations, shaders through the validator, private data, and the
// copies and fills between surfaces.
#include "platform/d3d9/testing/DeviceTest.h"

#include <cstring>
#include <vector>

namespace pd::d3d9 {
namespace {

using testsupport::HeadlessDeviceTest;

// Every test starts with a fresh 320x240 device in m_device and releases the resources it creates,
// checking the returned counts on the way.
class ResourcesTest : public HeadlessDeviceTest {
protected:
    // The base SetUp must run first, because CreateDevice builds on what it prepares. A failed
    // assertion here is fatal, so the test body does not run without a device.
    void SetUp() override {
        HeadlessDeviceTest::SetUp();
        ASSERT_EQ(CreateDevice(320, 240), D3D_OK);
    }
};

// Runs a table of accepted and refused combinations, then checks two special cases: a shared
// handle and automatically generated levels.
TEST_F(ResourcesTest, TextureCreationIsChecked) {
    struct Case {
        UINT w, h, levels;
        DWORD usage;
        D3DFORMAT format;
        D3DPOOL pool;
        HRESULT expected;
    };
    // Several rows sit right at a limit. An edge of 8192 passes and 8193 fails. A 16x16 texture
    // has five levels (16, 8, 4, 2, 1), so asking for six fails, while zero asks for the full
    // chain. Render-target and dynamic usage are refused in the managed pool, and a compressed
    // format cannot be a render target.
    const Case table[] = {
        {64, 4, 1, D3DUSAGE_RENDERTARGET | D3DUSAGE_DMAP, D3DFMT_A32B32G32R32F, D3DPOOL_DEFAULT,
         D3D_OK},
        {256, 256, 1, 0, D3DFMT_A4R4G4B4, D3DPOOL_MANAGED, D3D_OK},
        {100, 60, 0, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, D3D_OK},
        {8192, 16, 1, 0, D3DFMT_L8, D3DPOOL_SYSTEMMEM, D3D_OK},
        {16, 16, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, D3D_OK},
        {16, 16, 0, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3D_OK},
        {16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DERR_INVALIDCALL},
        {16, 16, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DERR_INVALIDCALL},
        {16, 16, 6, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DERR_INVALIDCALL},
        {0, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DERR_INVALIDCALL},
        {8193, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DERR_INVALIDCALL},
        {16, 16, 1, 0, D3DFMT_P8, D3DPOOL_MANAGED, D3DERR_INVALIDCALL},
        {16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_DXT5, D3DPOOL_DEFAULT, D3DERR_INVALIDCALL},
        {16, 16, 1, D3DUSAGE_DEPTHSTENCIL, D3DFMT_D24S8, D3DPOOL_DEFAULT, D3DERR_INVALIDCALL},
        {16, 16, 1, 0x80000, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DERR_INVALIDCALL},
    };
    for (const Case& c : table) {
        // Starts from a non-null marker so that a refused creation is seen to clear the pointer,
        // not merely leave it alone.
        IDirect3DTexture9* t = reinterpret_cast<IDirect3DTexture9*>(1);
        EXPECT_EQ(
            m_device->CreateTexture(c.w, c.h, c.levels, c.usage, c.format, c.pool, &t, nullptr),
            c.expected)
            << c.w << "x" << c.h << " levels " << c.levels << " usage " << c.usage << " format "
            << c.format << " pool " << c.pool;
        if (SUCCEEDED(c.expected)) {
            ASSERT_NE(t, nullptr);
            // Zero shows that creation handed out exactly one reference.
            EXPECT_EQ(t->Release(), 0u);
        } else {
            EXPECT_EQ(t, nullptr);
        }
    }
    IDirect3DTexture9* t = nullptr;
    HANDLE shared = nullptr;
    // The parameters are otherwise valid; passing a shared handle for a managed texture is what
    // gets the call refused.
    EXPECT_EQ(m_device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, &shared),
              D3DERR_INVALIDCALL);
    ASSERT_EQ(m_device->CreateTexture(4, 4, 0, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8,
                                      D3DPOOL_MANAGED, &t, nullptr),
              D3D_OK);
    // A 4x4 texture would have three levels (4, 2, 1) if the full chain were counted.
    EXPECT_EQ(t->GetLevelCount(), 1u) << "the generated levels are not the application's";
    EXPECT_EQ(t->Release(), 0u);
}

// For each pool, checks whether a level locks at all and, if it does, that a partial lock points
// into the same memory as a full one and that writes survive the unlock.
TEST_F(ResourcesTest, WhichPoolsLockAndWhereTheLockPoints) {
    struct Case {
        DWORD usage;
        D3DPOOL pool;
        bool lockable;
    };
    // Only the default pool refuses, and dynamic usage lifts that refusal. A default-pool render
    // target stays unlockable.
    const Case table[] = {
        {0, D3DPOOL_MANAGED, true},
        {0, D3DPOOL_SYSTEMMEM, true},
        {0, D3DPOOL_SCRATCH, true},
        {0, D3DPOOL_DEFAULT, false},
        {D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, true},
        {D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, false},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.pool);
        IDirect3DTexture9* t = nullptr;
        ASSERT_EQ(m_device->CreateTexture(20, 10, 1, c.usage, D3DFMT_A4R4G4B4, c.pool, &t, nullptr),
                  D3D_OK);
        D3DLOCKED_RECT whole{}, part{};
        // Right and bottom are exclusive, so this covers 7 by 6 texels starting at column 3, row
        // 2.
        const RECT rect = {3, 2, 10, 8};
        if (!c.lockable) {
            EXPECT_EQ(t->LockRect(0, &whole, nullptr, 0), D3DERR_INVALIDCALL);
            // A refused lock must not hand out an address, so the zeroed structure stays null.
            EXPECT_EQ(whole.pBits, nullptr);
            EXPECT_EQ(t->Release(), 0u);
            continue;
        }
        ASSERT_EQ(t->LockRect(0, &whole, nullptr, 0), D3D_OK);
        // Twenty texels of two bytes need 40 bytes; a larger pitch is allowed, which is why the
        // offsets below use the returned value.
        EXPECT_GE(whole.Pitch, 40);
        EXPECT_EQ(t->LockRect(0, &part, nullptr, 0), D3DERR_INVALIDCALL) << "locked twice";
        ASSERT_EQ(t->UnlockRect(0), D3D_OK);
        // Locks on a level do not nest: the refused second lock added nothing, so one unlock was
        // enough and another one is an error.
        EXPECT_EQ(t->UnlockRect(0), D3DERR_INVALIDCALL);
        ASSERT_EQ(t->LockRect(0, &part, &rect, 0), D3D_OK);
        // Two rows down and three 2-byte texels across; with a pitch of 40 that is 86 bytes. The
        // base address comes from the earlier full lock, so the check also requires the memory to
        // stay in place between locks.
        EXPECT_EQ(static_cast<uint8_t*>(part.pBits),
                  static_cast<uint8_t*>(whole.pBits) + 2 * whole.Pitch + 3 * 2);
        // The font's texels: alpha in the top nibble over twelve set colour bits.
        *static_cast<uint16_t*>(part.pBits) = 0xA000 + 0x0FFF;
        ASSERT_EQ(t->UnlockRect(0), D3D_OK);
        ASSERT_EQ(t->LockRect(0, &whole, nullptr, D3DLOCK_READONLY), D3D_OK);
        uint16_t texel = 0;
        // Reads through the full lock at the same spot, row 2 and byte 6, where the partial lock
        // wrote its first texel.
        std::memcpy(&texel, static_cast<uint8_t*>(whole.pBits) + 2 * whole.Pitch + 6, 2);
        EXPECT_EQ(texel, 0xAFFF);
        ASSERT_EQ(t->UnlockRect(0), D3D_OK);
        // The right edge of 21 is one past the 20-texel width, so the rectangle is refused and not
        // clipped.
        const RECT outside = {15, 0, 21, 4};
        EXPECT_EQ(t->LockRect(0, &part, &outside, 0), D3DERR_INVALIDCALL);
        // The texture was created with a single level, so index 1 does not exist.
        EXPECT_EQ(t->LockRect(1, &part, nullptr, 0), D3DERR_INVALIDCALL);
        EXPECT_EQ(t->Release(), 0u);
    }
    // Compressed levels lock whole blocks.
    IDirect3DTexture9* dxt = nullptr;
    ASSERT_EQ(m_device->CreateTexture(16, 16, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &dxt, nullptr),
              D3D_OK);
    D3DLOCKED_RECT lr{};
    // DXT1 stores 4x4 texel blocks, so rectangle edges have to fall on multiples of four. The
    // second rectangle starts at column 2, in the middle of a block.
    const RECT aligned = {4, 8, 12, 16}, unaligned = {2, 0, 8, 4};
    ASSERT_EQ(dxt->LockRect(0, &lr, nullptr, 0), D3D_OK);
    EXPECT_EQ(lr.Pitch, 32); // four blocks of eight bytes
    auto* base = static_cast<uint8_t*>(lr.pBits);
    ASSERT_EQ(dxt->UnlockRect(0), D3D_OK);
    ASSERT_EQ(dxt->LockRect(0, &lr, &aligned, 0), D3D_OK);
    // Texel (4, 8) lies in block column 1 and block row 2: two block rows of 32 bytes plus one
    // 8-byte block, 72 bytes in.
    EXPECT_EQ(static_cast<uint8_t*>(lr.pBits), base + 2 * 32 + 8);
    ASSERT_EQ(dxt->UnlockRect(0), D3D_OK);
    EXPECT_EQ(dxt->LockRect(0, &lr, &unaligned, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(dxt->Release(), 0u);
}

// Checks level counts, level sizes, pitches and shared reference counts, first on a cube texture
// and then on a volume.
TEST_F(ResourcesTest, CubeAndVolumeLevels) {
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(
        m_device->CreateCubeTexture(16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr),
        D3D_OK);
    // Zero levels were requested, which gives the full chain for an edge of 16: 16, 8, 4, 2, 1.
    EXPECT_EQ(cube->GetLevelCount(), 5u);
    IDirect3DSurface9* face = nullptr;
    ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACE_NEGATIVE_Z, 2, &face), D3D_OK);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(face->GetDesc(&desc), D3D_OK);
    // Level 2 halves the edge twice, 16 to 8 to 4.
    EXPECT_EQ(desc.Width, 4u);
    IDirect3DCubeTexture9* container = nullptr;
    ASSERT_EQ(face->GetContainer(IID_IDirect3DCubeTexture9, reinterpret_cast<void**>(&container)),
              D3D_OK);
    EXPECT_EQ(container, cube);
    // The cube, its face surface and the container pointer share one count. It stands at three
    // here, so the releases return 2, then 1, and the cube's own release at the end returns 0.
    EXPECT_EQ(container->Release(), 2u);
    EXPECT_EQ(face->Release(), 1u);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACE_POSITIVE_Y, 0, &lr, nullptr, 0), D3D_OK);
    // Sixteen texels of four bytes, without padding.
    EXPECT_EQ(lr.Pitch, 64);
    ASSERT_EQ(cube->UnlockRect(D3DCUBEMAP_FACE_POSITIVE_Y, 0), D3D_OK);
    // Cube faces are numbered 0 to 5, so 6 is the first invalid one.
    EXPECT_EQ(cube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(6), 0, &face),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(cube->Release(), 0u);

    IDirect3DVolumeTexture9* volume = nullptr;
    ASSERT_EQ(m_device->CreateVolumeTexture(8, 4, 4, 0, 0, D3DFMT_A16B16G16R16F, D3DPOOL_MANAGED,
                                            &volume, nullptr),
              D3D_OK);
    // The largest edge sets the length of the chain: 8, 4, 2, 1 gives four levels, although height
    // and depth reach 1 a step earlier.
    EXPECT_EQ(volume->GetLevelCount(), 4u);
    D3DLOCKED_BOX whole{}, part{};
    ASSERT_EQ(volume->LockBox(0, &whole, nullptr, 0), D3D_OK);
    // A texel of this format takes 8 bytes, so a row of 8 is 64 bytes and a slice of 4 rows is
    // 256.
    EXPECT_EQ(whole.RowPitch, 64);
    EXPECT_EQ(whole.SlicePitch, 256);
    ASSERT_EQ(volume->UnlockBox(0), D3D_OK);
    // The field order is left, top, right, bottom, front, back, so the box starts at x=1, y=2,
    // z=1.
    const D3DBOX box = {1, 2, 3, 3, 1, 4};
    ASSERT_EQ(volume->LockBox(0, &part, &box, 0), D3D_OK);
    // One slice (256), two rows (2 * 64 = 128) and one texel (8) add up to 392 bytes.
    EXPECT_EQ(static_cast<uint8_t*>(part.pBits),
              static_cast<uint8_t*>(whole.pBits) + 256 + 128 + 8);
    ASSERT_EQ(volume->UnlockBox(0), D3D_OK);
    IDirect3DVolume9* level = nullptr;
    ASSERT_EQ(volume->GetVolumeLevel(3, &level), D3D_OK);
    D3DVOLUME_DESC vd{};
    ASSERT_EQ(level->GetDesc(&vd), D3D_OK);
    // At level 3 the width is 8 >> 3 = 1. The depth of 4 would shift down to zero, so sizes are
    // held at a minimum of 1.
    EXPECT_EQ(vd.Width, 1u);
    EXPECT_EQ(vd.Depth, 1u);
    // Like a surface level, a volume level shares its parent's count, so one reference remains for
    // the volume.
    EXPECT_EQ(level->Release(), 1u);
    EXPECT_EQ(volume->Release(), 0u);
}

// Follows one dynamic buffer through nested and out-of-range locks, then runs a table of creation
// checks and a short check of index buffers.
TEST_F(ResourcesTest, BuffersLockRangesAndDescribeThemselves) {
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(m_device->CreateVertexBuffer(9600, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, 0,
                                           D3DPOOL_DEFAULT, &vb, nullptr),
              D3D_OK);
    void* whole = nullptr;
    void* part = nullptr;
    // Offset 0 with size 0 means the whole buffer.
    ASSERT_EQ(vb->Lock(0, 0, &whole, D3DLOCK_DISCARD), D3D_OK);
    ASSERT_EQ(vb->Lock(100, 28, &part, 0), D3D_OK); // locks nest
    EXPECT_EQ(static_cast<uint8_t*>(part), static_cast<uint8_t*>(whole) + 100);
    // Unlike texture levels, buffers count their locks, so two locks need two unlocks and only the
    // third one fails.
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL);
    void* again = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &again, D3DLOCK_DISCARD), D3D_OK);
    EXPECT_EQ(again, whole) << "memory never moves under a binding";
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    // 9000 + 601 = 9601, one byte past the end of the buffer.
    EXPECT_EQ(vb->Lock(9000, 601, &part, 0), D3DERR_INVALIDCALL);
    // The offset itself lies past the end, so the range is refused even with a size of zero.
    EXPECT_EQ(vb->Lock(9601, 0, &part, 0), D3DERR_INVALIDCALL);
    D3DVERTEXBUFFER_DESC desc{};
    ASSERT_EQ(vb->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Size, 9600u);
    EXPECT_EQ(desc.Usage, DWORD{D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC});
    EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
    EXPECT_EQ(desc.FVF, 0u);
    EXPECT_EQ(vb->Release(), 0u);

    struct Case {
        UINT length;
        DWORD usage, fvf;
        D3DPOOL pool;
        HRESULT expected;
    };
    // An XYZ vertex is three floats, 12 bytes, so a length of 12 holds exactly one and 11 holds
    // none. The other refusals are an empty buffer, dynamic usage in the managed pool, the scratch
    // pool, and a usage that makes no sense for a vertex buffer.
    const Case table[] = {
        {12, 0, D3DFVF_XYZ, D3DPOOL_MANAGED, D3D_OK},
        {11, 0, D3DFVF_XYZ, D3DPOOL_MANAGED, D3DERR_INVALIDCALL},
        {0, 0, 0, D3DPOOL_MANAGED, D3DERR_INVALIDCALL},
        {64, D3DUSAGE_DYNAMIC, 0, D3DPOOL_MANAGED, D3DERR_INVALIDCALL},
        {64, 0, 0, D3DPOOL_SCRATCH, D3DERR_INVALIDCALL},
        {64, D3DUSAGE_RENDERTARGET, 0, D3DPOOL_DEFAULT, D3DERR_INVALIDCALL},
    };
    for (const Case& c : table) {
        IDirect3DVertexBuffer9* b = nullptr;
        EXPECT_EQ(m_device->CreateVertexBuffer(c.length, c.usage, c.fvf, c.pool, &b, nullptr),
                  c.expected)
            << c.length << " " << c.usage << " " << c.pool;
        // The refused rows leave the pointer null, so there is nothing to release for them.
        if (b) {
            EXPECT_EQ(b->Release(), 0u);
        }
    }
    IDirect3DIndexBuffer9* ib = nullptr;
    // Only the index formats are accepted here; a colour format is refused even though the length
    // and the pool are fine.
    EXPECT_EQ(m_device->CreateIndexBuffer(64, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &ib, nullptr),
              D3DERR_INVALIDCALL);
    ASSERT_EQ(m_device->CreateIndexBuffer(64, 0, D3DFMT_INDEX16, D3DPOOL_SYSTEMMEM, &ib, nullptr),
              D3D_OK);
    D3DINDEXBUFFER_DESC idesc{};
    ASSERT_EQ(ib->GetDesc(&idesc), D3D_OK);
    EXPECT_EQ(idesc.Format, D3DFMT_INDEX16);
    EXPECT_EQ(ib->Release(), 0u);
}

// Creates a declaration from each table row, and for the accepted ones reads the elements back and
// compares them byte for byte.
TEST_F(ResourcesTest, VertexDeclarationsAreValidated) {
    using E = D3DVERTEXELEMENT9;
    // Creation takes no element count, so the list has to finish with this marker; without it the
    // call would read past the array.
    const E end = D3DDECL_END();
    struct Case {
        const char* what;
        std::vector<E> elements;
        HRESULT expected;
    };
    // A method written as 0 is the default method. In the first layout the offsets follow from the
    // type sizes: 12 bytes for each FLOAT3 and 8 for the FLOAT2 put the last element at 32. The
    // two refused lookup rows each change one thing about that accepted lookup element, its type
    // or its usage. Streams and usage indices end at 15, so 16 is one too many for either.
    const std::vector<Case> table = {
        {"the star layout",
         {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
          {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
          {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
          {0, 32, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_LOOKUP, D3DDECLUSAGE_SAMPLE, 0},
          end},
         D3D_OK},
        {"two streams",
         {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
          {1, 0, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
          end},
         D3D_OK},
        {"only the end", {end}, D3D_OK},
        {"a usage twice",
         {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
          {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
          end},
         D3DERR_INVALIDCALL},
        {"unaligned offset",
         {{0, 2, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, end},
         D3DERR_INVALIDCALL},
        {"stream 16",
         {{16, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, end},
         D3DERR_INVALIDCALL},
        {"lookup of three floats",
         {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_LOOKUP, D3DDECLUSAGE_SAMPLE, 0}, end},
         D3DERR_INVALIDCALL},
        {"lookup as a texture coordinate",
         {{0, 0, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_LOOKUP, D3DDECLUSAGE_TEXCOORD, 0}, end},
         D3DERR_INVALIDCALL},
        {"unused type read from memory",
         {{0, 0, D3DDECLTYPE_UNUSED, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0}, end},
         D3DERR_INVALIDCALL},
        {"unknown type", {{0, 0, 18, 0, D3DDECLUSAGE_POSITION, 0}, end}, D3DERR_INVALIDCALL},
        {"usage index 16",
         {{0, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 16}, end},
         D3DERR_INVALIDCALL},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        IDirect3DVertexDeclaration9* decl = nullptr;
        EXPECT_EQ(m_device->CreateVertexDeclaration(c.elements.data(), &decl), c.expected);
        // A refused creation leaves nothing to read back.
        if (!decl) {
            continue;
        }
        UINT count = 0;
        // The first call, with a null array, only asks for the count; the second fills a buffer of
        // that size. The count includes the end marker, so it equals the size of the table's
        // vector.
        ASSERT_EQ(decl->GetDeclaration(nullptr, &count), D3D_OK);
        EXPECT_EQ(count, c.elements.size());
        std::vector<E> back(count);
        ASSERT_EQ(decl->GetDeclaration(back.data(), &count), D3D_OK);
        // A bytewise comparison works because an element is 8 bytes with no padding between its
        // fields.
        EXPECT_EQ(std::memcmp(back.data(), c.elements.data(), count * sizeof(E)), 0);
        EXPECT_EQ(decl->Release(), 0u);
    }
    // More elements than a declaration may hold, end marker or not.
    std::vector<E> tooMany;
    for (BYTE i = 0; i < 65; ++i) {
        tooMany.push_back({static_cast<WORD>(i % 16), 0, D3DDECLTYPE_FLOAT1, 0,
                           D3DDECLUSAGE_TEXCOORD, static_cast<BYTE>(i % 16)});
    }
    tooMany.push_back(end);
    IDirect3DVertexDeclaration9* decl = nullptr;
    EXPECT_EQ(m_device->CreateVertexDeclaration(tooMany.data(), &decl), D3DERR_INVALIDCALL);
}

// vs_2_0: dcl_position v0; mov oPos, v0.
const DWORD kVertexShader[] = {0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000,
                               0x02000001, 0xC00F0000, 0x90E40000, 0x0000FFFF};
// ps_2_0: def c0, 1, 0, 0, 1; mov oC0, c0.
const DWORD kPixelShader[] = {0xFFFF0200, 0x05000051, 0xA00F0000, 0x3F800000,
                              0x00000000, 0x00000000, 0x3F800000, 0x02000001,
                              0x800F0800, 0xA0E40000, 0x0000FFFF};

// Valid shaders must come back unchanged and stay alive while bound. After that, malformed token
// streams must be refused at creation, before they can reach a draw call.
TEST_F(ResourcesTest, ShadersPassTheValidatorAtCreation) {
    IDirect3DVertexShader9* vs = nullptr;
    ASSERT_EQ(m_device->CreateVertexShader(kVertexShader, &vs), D3D_OK);
    UINT size = 0;
    ASSERT_EQ(vs->GetFunction(nullptr, &size), D3D_OK);
    // The size is in bytes and covers the version and end tokens too: eight DWORDs, 32 bytes.
    EXPECT_EQ(size, sizeof kVertexShader);
    std::vector<DWORD> back(size / 4);
    ASSERT_EQ(vs->GetFunction(back.data(), &size), D3D_OK);
    EXPECT_EQ(std::memcmp(back.data(), kVertexShader, size), 0);
    IDirect3DPixelShader9* ps = nullptr;
    ASSERT_EQ(m_device->CreatePixelShader(kPixelShader, &ps), D3D_OK);
    // The binding is what keeps each shader alive once the application's reference is released
    // below.
    ASSERT_EQ(m_device->SetVertexShader(vs), D3D_OK);
    ASSERT_EQ(m_device->SetPixelShader(ps), D3D_OK);
    EXPECT_EQ(vs->Release(), 0u);
    EXPECT_EQ(ps->Release(), 0u);
    IDirect3DPixelShader9* bound = nullptr;
    ASSERT_EQ(m_device->GetPixelShader(&bound), D3D_OK);
    // The count had already dropped to zero, yet the same object comes back, now with one new
    // application reference. Releasing that returns zero again while the shader stays bound.
    EXPECT_EQ(bound, ps);
    EXPECT_EQ(bound->Release(), 0u);

    struct Case {
        const char* what;
        std::vector<DWORD> tokens;
        bool pixel;
    };
    // Each malformed copy differs from the working shader in a single token, so the refusal can be
    // put down to that change.
    std::vector<DWORD> tempOutOfRange(std::begin(kVertexShader), std::end(kVertexShader));
    tempOutOfRange[6] = 0x80E4000C; // read r12: vs_2_0 has twelve temporaries
    std::vector<DWORD> unknownOpcode(std::begin(kVertexShader), std::end(kVertexShader));
    // Token 4 is the mov instruction. Its length field of 2 is kept and only the opcode changes,
    // so the stream can still be walked to its end.
    unknownOpcode[4] = 0x0200007E;
    std::vector<DWORD> badVersion(std::begin(kVertexShader), std::end(kVertexShader));
    // The upper half still marks a vertex shader; only the version number changes, from 2.0 to
    // 9.0.
    badVersion[0] = 0xFFFE0900;
    const Case malformed[] = {
        {"a vertex shader as a pixel shader",
         std::vector<DWORD>(std::begin(kVertexShader), std::end(kVertexShader)), true},
        {"a pixel shader as a vertex shader",
         std::vector<DWORD>(std::begin(kPixelShader), std::end(kPixelShader)), false},
        {"temporary out of range", tempOutOfRange, false},
        {"unknown opcode", unknownOpcode, false},
        {"unknown version", badVersion, false},
        {"nothing but an end token", {0x0000FFFF}, false},
    };
    for (const Case& c : malformed) {
        SCOPED_TRACE(c.what);
        if (c.pixel) {
            // The non-null marker shows that a refused creation writes null to the caller's
            // pointer.
            IDirect3DPixelShader9* s = reinterpret_cast<IDirect3DPixelShader9*>(1);
            EXPECT_EQ(m_device->CreatePixelShader(c.tokens.data(), &s), D3DERR_INVALIDCALL);
            EXPECT_EQ(s, nullptr);
        } else {
            IDirect3DVertexShader9* s = reinterpret_cast<IDirect3DVertexShader9*>(1);
            EXPECT_EQ(m_device->CreateVertexShader(c.tokens.data(), &s), D3DERR_INVALIDCALL);
            EXPECT_EQ(s, nullptr);
        }
    }
    // A missing token stream is reported as an error and not dereferenced.
    EXPECT_EQ(m_device->CreateVertexShader(nullptr, &vs), D3DERR_INVALIDCALL);
}

// Stores first a string and then an interface under one tag, since the two kinds differ in what
// the texture has to own, and ends with the priority and the resource type.
TEST_F(ResourcesTest, PrivateDataAndPriority) {
    static constexpr GUID kTag = {0x1234, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(m_device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
              D3D_OK);
    const char text[] = "atlas";
    ASSERT_EQ(t->SetPrivateData(kTag, text, sizeof text, 0), D3D_OK);
    char small[2];
    DWORD size = sizeof small;
    // The buffer holds 2 bytes and the data is 6, counting the terminator. The call fails but
    // writes the needed size, so a caller can allocate and try again.
    EXPECT_EQ(t->GetPrivateData(kTag, small, &size), D3DERR_MOREDATA);
    EXPECT_EQ(size, sizeof text);
    char back[16] = {};
    // The size is both input and output, so it has to be set to the new buffer's capacity before
    // the second call.
    size = sizeof back;
    ASSERT_EQ(t->GetPrivateData(kTag, back, &size), D3D_OK);
    EXPECT_STREQ(back, "atlas");
    // An interface kept as private data holds a reference until freed.
    IDirect3DTexture9* other = nullptr;
    ASSERT_EQ(
        m_device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &other, nullptr),
        D3D_OK);
    // For an interface, the data argument is the address of the pointer and the size is that of a
    // pointer. This value replaces the string stored under the same tag.
    ASSERT_EQ(t->SetPrivateData(kTag, &other, sizeof other, D3DSPD_IUNKNOWN), D3D_OK);
    // The 1 that remains is the reference held by the private data, so the second texture outlives
    // the application's release.
    EXPECT_EQ(other->Release(), 1u);
    // Freeing the entry drops the last reference to the second texture, so its pointer must not be
    // used from here on.
    ASSERT_EQ(t->FreePrivateData(kTag), D3D_OK);
    EXPECT_EQ(t->FreePrivateData(kTag), D3DERR_NOTFOUND);
    // SetPriority returns the previous value, which is zero for a new texture.
    EXPECT_EQ(t->SetPriority(7), 0u);
    EXPECT_EQ(t->GetPriority(), 7u);
    EXPECT_EQ(t->GetType(), D3DRTYPE_TEXTURE);
    EXPECT_EQ(t->Release(), 0u);
}

// The first half sends a mip chain to the default pool and reads it back through system memory;
// the second fills, stretches and compares render targets.
TEST_F(ResourcesTest, CopiesAndFillsBetweenSurfaces) {
    // UpdateTexture: a system-memory chain into the default pool.
    IDirect3DTexture9* source = nullptr;
    IDirect3DTexture9* dest = nullptr;
    // Zero levels give the full chain: four levels here (8, 4, 2, 1) and three for the 4x4
    // destination below. UpdateTexture has to skip the extra top level of the source.
    ASSERT_EQ(
        m_device->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &source, nullptr),
        D3D_OK);
    ASSERT_EQ(m_device->CreateTexture(4, 4, 0, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                      D3DPOOL_DEFAULT, &dest, nullptr),
              D3D_OK);
    for (UINT level = 0; level < source->GetLevelCount(); ++level) {
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(source->LockRect(level, &lr, nullptr, 0), D3D_OK);
        const UINT size = 8u >> level;
        for (UINT y = 0; y < size; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch);
            for (UINT x = 0; x < size; ++x) {
                // Each texel records its own level, row and column, so one value read back tells
                // where it came from.
                row[x] = 0xFF000000u | (level << 16) | (y << 8) | x;
            }
        }
        ASSERT_EQ(source->UnlockRect(level), D3D_OK);
    }
    ASSERT_EQ(m_device->UpdateTexture(source, dest), D3D_OK);
    // The copy runs in one direction only, from system memory to the default pool; the reverse is
    // refused.
    EXPECT_EQ(m_device->UpdateTexture(dest, source), D3DERR_INVALIDCALL);
    IDirect3DSurface9* level1 = nullptr;
    ASSERT_EQ(dest->GetSurfaceLevel(1, &level1), D3D_OK);
    IDirect3DSurface9* copy = nullptr;
    ASSERT_EQ(m_device->CreateOffscreenPlainSurface(2, 2, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy,
                                                    nullptr),
              D3D_OK);
    // The destination texture cannot be locked, so its level is copied into a system-memory
    // surface. That surface has to match the level's size, 2x2, and its format.
    ASSERT_EQ(m_device->GetRenderTargetData(level1, copy), D3D_OK);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    const auto* px = static_cast<const uint32_t*>(lr.pBits);
    // The second texel of the first row was written in the source as level 2, y=0, x=1, which
    // gives 0xFF020001. A copy that paired equal level numbers would show level 1 instead.
    EXPECT_EQ(px[1], 0xFF020001u) << "dest level 1 is source level 2";
    ASSERT_EQ(copy->UnlockRect(), D3D_OK);

    // ColorFill and StretchRect between default-pool surfaces, scaled up twice.
    IDirect3DSurface9* small = nullptr;
    IDirect3DSurface9* large = nullptr;
    ASSERT_EQ(m_device->CreateRenderTarget(2, 2, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                           &small, nullptr),
              D3D_OK);
    ASSERT_EQ(m_device->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE,
                                           &large, nullptr),
              D3D_OK);
    ASSERT_EQ(m_device->ColorFill(small, nullptr, 0xFF0000FF), D3D_OK);
    // With exclusive right and bottom edges this is the single pixel (1, 1), which turns red while
    // the other three stay blue.
    const RECT corner = {1, 1, 2, 2};
    ASSERT_EQ(m_device->ColorFill(small, &corner, 0xFFFF0000), D3D_OK);
    // Point filtering from 2x2 to 4x4 turns each source pixel into a 2x2 block without blending,
    // so exact colours can be compared.
    ASSERT_EQ(m_device->StretchRect(small, nullptr, large, nullptr, D3DTEXF_POINT), D3D_OK);
    ASSERT_EQ(large->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK); // made lockable
    int wrong = 0;
    for (int y = 0; y < 4; ++y) {
        const auto* row =
            reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch);
        for (int x = 0; x < 4; ++x) {
            // The red pixel at (1, 1) covers columns and rows 2 to 3 of the enlarged image.
            const uint32_t want = (x >= 2 && y >= 2) ? 0xFF0000u : 0x0000FFu;
            // The top byte is masked out because the source format carries no alpha, so only the
            // colour bits are compared.
            wrong += (row[x] & 0xFFFFFF) != want;
        }
    }
    EXPECT_EQ(wrong, 0);
    ASSERT_EQ(large->UnlockRect(), D3D_OK);
    EXPECT_EQ(m_device->StretchRect(small, nullptr, copy, nullptr, D3DTEXF_POINT),
              D3DERR_INVALIDCALL)
        << "system-memory destination";

    EXPECT_EQ(small->Release(), 0u);
    EXPECT_EQ(large->Release(), 0u);
    EXPECT_EQ(copy->Release(), 0u);
    // The level shares its texture's count, so it is released before the texture and leaves one
    // reference; the next release brings that to zero.
    EXPECT_EQ(level1->Release(), 1u);
    EXPECT_EQ(dest->Release(), 0u);
    EXPECT_EQ(source->Release(), 0u);
}

} // namespace
} // namespace pd::d3d9
