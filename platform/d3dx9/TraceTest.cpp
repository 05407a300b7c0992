// DXTraceA: one line on standard error naming file, line, code and label; the code comes back.
#include "platform/d3dx9/D3DX9Core.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs the tracer over a table of codes while standard error is captured, comparing the whole line
// and the returned code each time. The last row uses a code that the name table lacks, which
// covers the "Unknown" fallback. The checks after the loop look up one name directly and pin two
// numeric values.
TEST(ErrorTrace, WritesOneLineAndReturnsTheCode) {
    struct Case {
        HRESULT code;
        const char* label;
        std::string expected;
    };
    const Case table[] = {
        {D3DXERR_INVALIDDATA, "CreateEffectFromFile",
         "main(42): hr=0x88760B59 (D3DXERR_INVALIDDATA) CreateEffectFromFile\n"},
        {D3DERR_OUTOFVIDEOMEMORY, "Load Mesh",
         "main(42): hr=0x8876017C (D3DERR_OUTOFVIDEOMEMORY) Load Mesh\n"},
        {D3DERR_DRIVERINTERNALERROR, "x",
         "main(42): hr=0x88760827 (D3DERR_DRIVERINTERNALERROR) x\n"},
        {static_cast<HRESULT>(0x80001234u), "odd", "main(42): hr=0x80001234 (Unknown) odd\n"},
    };
    for (const Case& c : table) {
        ::testing::internal::CaptureStderr();
        const HRESULT back = DXTraceA("main", 42, c.code, c.label, FALSE);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected);
        EXPECT_EQ(back, c.code);
    }
    EXPECT_STREQ(DXGetErrorStringA(D3DERR_INVALIDCALL), "D3DERR_INVALIDCALL");
    // These tie the constants to fixed numbers, since a wrong definition would still find its own
    // name in the table.
    EXPECT_EQ(D3DXERR_INVALIDMESH, static_cast<HRESULT>(0x88760B55u));
    EXPECT_EQ(D3DXERR_CANNOTREMOVELASTITEM, static_cast<HRESULT>(0x88760B5Cu));
}

} // namespace
