// The resource store and the platform's resource calls over it (FindResourceA and friends).
#include "platform/win32/Resources.h"

#include <cstdlib>
#include <map>
#include <utility>

#include "platform/win32/Win32.h"

namespace pd::win32 {
namespace {

// Keeps registered resources in a map ordered by type and identifier and serves them through the
// platform's find, load, lock and size calls. A find turns the name and type into numbers and
// returns the entry's address as the handle. Loading and sizing cast that handle back to the
// entry, and locking passes the data pointer through.
struct Entry {
    ResourceData data;
    WORD type;
    WORD id;
};

std::map<std::pair<WORD, WORD>, Entry>& Store() {
    // Built on first use, so a registration from another file's static initialiser finds a store
    // whatever the initialisation order.
    static std::map<std::pair<WORD, WORD>, Entry> store;
    return store;
}

} // namespace

bool RegisterResource(WORD type, WORD id, const void* data, size_t size) {
    return Store().emplace(std::make_pair(type, id), Entry{{data, size}, type, id}).second;
}

std::optional<ResourceData> FindResourceData(WORD type, WORD id) {
    auto it = Store().find({type, id});
    if (it == Store().end())
        return std::nullopt;
    return it->second.data;
}

std::optional<WORD> ResourceIdFromName(LPCSTR name) {
    if (name == nullptr)
        return std::nullopt;
    // A small integer passed in place of a pointer is the identifier itself, so it must not be
    // dereferenced.
    if (IS_INTRESOURCE(name))
        return static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
    const char* digits = name[0] == '#' ? name + 1 : name;
    if (*digits == '\0')
        return std::nullopt;
    char* end = nullptr;
    unsigned long value = std::strtoul(digits, &end, 10);
    // Text left over after the digits, as in 12a, or a number above 65535 names no resource.
    if (*end != '\0' || value > 0xFFFF)
        return std::nullopt;
    return static_cast<WORD>(value);
}

} // namespace pd::win32

using namespace pd::win32;

// An HRSRC is the address of the store entry; entries never move (std::map nodes).
HRSRC WINAPI FindResourceA(HMODULE, LPCSTR lpName, LPCSTR lpType) {
    auto id = ResourceIdFromName(lpName);
    auto type = ResourceIdFromName(lpType);
    if (!id || !type) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    auto it = Store().find({*type, *id});
    if (it == Store().end()) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HRSRC>(&it->second);
}

HGLOBAL WINAPI LoadResource(HMODULE, HRSRC hResInfo) {
    if (hResInfo == nullptr)
        return nullptr;
    // The registrant's own data is handed out, not a copy, so the caller must not write to it or
    // free it.
    return const_cast<void*>(reinterpret_cast<Entry*>(hResInfo)->data.data);
}

LPVOID WINAPI LockResource(HGLOBAL hResData) {
    return hResData;
}

DWORD WINAPI SizeofResource(HMODULE, HRSRC hResInfo) {
    if (hResInfo == nullptr)
        return 0;
    return static_cast<DWORD>(reinterpret_cast<Entry*>(hResInfo)->data.size);
}
