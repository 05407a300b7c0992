// The four ways a device can process vertices, as the catalogue offers them and the shell
// creates devices with them, and their one mapping to Direct3D creation flags.
#pragma once

#include "platform/d3d9/Direct3D9.h"

enum VertexProcessingType : UINT {
    SOFTWARE_VP = 0,
    MIXED_VP = 1,
    HARDWARE_VP = 2,
    PURE_HARDWARE_VP = 3,
};

// Creation flags for a vertex-processing type; no flags for a value outside the four.
inline DWORD VertexProcessingBehaviorFlags(VertexProcessingType type) {
    switch (type) {
    case SOFTWARE_VP:
        return D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    case MIXED_VP:
        return D3DCREATE_MIXED_VERTEXPROCESSING;
    case HARDWARE_VP:
        return D3DCREATE_HARDWARE_VERTEXPROCESSING;
    case PURE_HARDWARE_VP:
        return D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE;
    }
    return 0;
}
