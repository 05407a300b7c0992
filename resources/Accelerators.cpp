// Accelerator table 113 in the accelerator-resource layout LoadAcceleratorsA reads: every
// entry a virtual key without inversion, the last one marked with 0x80.
//
//     VK_ESCAPE        40006
//     VK_F2            40002
//     Alt + VK_RETURN  40003
//     Alt + X          40006
#include "platform/win32/Resources.h"
#include "platform/win32/Win32.h"
#include "resources/ResourceIds.h"

namespace {

constexpr WORD kVirtual = FVIRTKEY | FNOINVERT;
constexpr WORD kLast = 0x80;

const WORD kMainAccelerators[] = {
    kVirtual,
    VK_ESCAPE,
    IDM_EXIT,
    0,
    kVirtual,
    VK_F2,
    IDM_CHANGEDEVICE,
    0,
    kVirtual | FALT,
    VK_RETURN,
    IDM_TOGGLEFULLSCREEN,
    0,
    kVirtual | FALT | kLast,
    'X',
    IDM_EXIT,
    0,
};

[[maybe_unused]] const bool kRegistered = pd::win32::RegisterResource(
    pd::win32::RT_ACCELERATOR_ID, IDR_MAIN_ACCEL, kMainAccelerators, sizeof kMainAccelerators);

} // namespace
