// The program's resources: a data library registers each resource under its type and integer
// identifier, and the loaders (LoadMenuA, LoadAcceleratorsA, LoadIconA, DialogBoxParamA,
// FindResourceA) look them up here. The store holds pointers to data the registrant keeps
// alive for the whole process; a record may be the platform's binary resource layout or any
// typed record its loader and registrant agree on.
//
// A data library registers from static initialisers, so it must be linked so that its
// objects are kept (an OBJECT library, or WHOLE_ARCHIVE):
//     static const bool registered = pd::win32::RegisterResource(RT_MENU_ID, 141, &menu, sizeof
//     menu);
#pragma once

#include <cstddef>
#include <optional>

#include "platform/win32/WinTypes.h"

namespace pd::win32 {

// The platform's resource type numbers (the values behind RT_*).
enum ResourceType : WORD {
    RT_CURSOR_ID = 1,
    RT_BITMAP_ID = 2,
    RT_ICON_ID = 3,
    RT_MENU_ID = 4,
    RT_DIALOG_ID = 5,
    RT_STRING_ID = 6,
    RT_ACCELERATOR_ID = 9,
    RT_RCDATA_ID = 10,
    RT_GROUP_CURSOR_ID = 12,
    RT_GROUP_ICON_ID = 14,
};

struct ResourceData {
    const void* data;
    size_t size;
};

// Registers (type, id). Returns false, keeping the first registration, when the pair is
// already registered.
bool RegisterResource(WORD type, WORD id, const void* data, size_t size);
std::optional<ResourceData> FindResourceData(WORD type, WORD id);
// Resource names given as text are looked up by the number they spell ("#141" or "141").
std::optional<WORD> ResourceIdFromName(LPCSTR name);

} // namespace pd::win32
