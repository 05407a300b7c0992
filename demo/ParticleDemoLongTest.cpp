// The demo's memory over a long life: 2,000 device resets and rebuilds through window resizes,
// Alt+Enter to fullscreen and back and OK in the settings dialog, with a frame drawn between
// them. Whatever a reset or a rebuild makes it gives back, so the resident memory after the
// second thousand is within 1 MB of that after the first (memory, not time, is asserted).
#include "demo/DemoTestSupport.h"

#include "resources/ResourceIds.h"

#include <malloc.h>

#include <fstream>

namespace demo_testing {
namespace {

using ParticleDemoLongTest = DemoTest;

// The process's resident memory in KB (VmRSS), 0 when it cannot be read. Free memory the
// allocator still holds is handed back first: what is measured is what the program keeps.
long ResidentKilobytes() {
    malloc_trim(0);
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == "VmRSS:") {
            long kb = 0;
            status >> kb;
            return kb;
        }
    return 0;
}

void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

TEST_F(ParticleDemoLongTest, TwoThousandResetsLeaveTheMemoryWhereTheFirstThousandLeftIt) {
    Start();
    const long atStart = ResidentKilobytes();
    ASSERT_GT(atStart, 0);
    long afterFirstThousand = 0;
    int resets = 0;
    for (int cycle = 0; resets < 2000; ++cycle) {
        // A resize to a new client size.
        const int width = cycle % 2 == 0 ? 540 : 500;
        pd::win32::headless::InjectResize(m_demo.m_mainWindow, width, 375);
        Pump();
        ASSERT_EQ(m_demo.m_backBufferDesc.Width, UINT(width)) << "cycle " << cycle;
        // Alt+Enter there and back: two resets.
        for (UINT expected : {1920u, UINT(width)}) {
            SendMessageA(m_demo.m_mainWindow, WM_COMMAND, MAKEWPARAM(IDM_TOGGLEFULLSCREEN, 0), 0);
            ASSERT_EQ(m_demo.m_backBufferDesc.Width, expected) << "cycle " << cycle;
        }
        // OK in the settings dialog: a new device.
        pd::win32::headless::QueueDialogAction(
            {pd::win32::headless::DialogAction::Kind::Click, IDOK, ""});
        SendMessageA(m_demo.m_mainWindow, WM_COMMAND, MAKEWPARAM(IDM_CHANGEDEVICE, 0), 0);
        ASSERT_EQ(pd::win32::headless::PendingDialogActions(), 0u);
        ASSERT_NE(m_demo.m_device, nullptr);
        DrawFrame(0.01f);
        ASSERT_TRUE(pd::win32::headless::MessageBoxes().empty()) << "cycle " << cycle;
        resets += 4;
        if (resets == 1000)
            afterFirstThousand = ResidentKilobytes();
    }
    const long afterSecondThousand = ResidentKilobytes();
    RecordProperty("ResidentKbAtStart", std::to_string(atStart));
    RecordProperty("ResidentKbAfter1000", std::to_string(afterFirstThousand));
    RecordProperty("ResidentKbAfter2000", std::to_string(afterSecondThousand));
    std::printf("resident memory: %ld KB at start, %ld KB after 1000 resets, %ld KB after 2000\n",
                atStart, afterFirstThousand, afterSecondThousand);
    EXPECT_LE(afterSecondThousand, afterFirstThousand + 1024);
}

} // namespace
} // namespace demo_testing
