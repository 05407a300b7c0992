// The registry: a read-only store of keys and values, filled at start-up from a text file
// (format in PlatformInternal.h) or directly by tests, behind RegOpenKeyExA,
// RegQueryValueExA and RegCloseKey. Key and value names are matched without regard to case.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/Diagnostics.h"
#include "platform/win32/PlatformInternal.h"
#include "platform/win32/Win32.h"

namespace pd::win32 {
namespace {

// Loads registry text into a tree of keys in memory and answers the registry calls from it.
// RegistryLoadText turns a bracketed line into a key through SectionKey and stores the value lines
// that follow under that key; the testing setters fill the same tree. RegOpenKeyExA walks the tree
// from a root or an opened handle and hands out a new handle, which RegQueryValueExA and
// RegCloseKey look up again. Tree and handles live in one shared store without a lock.
struct Value {
    // Keeps the spelling last written, while the map that holds the value is keyed by the
    // lower-case form.
    std::string name;
    DWORD type = REG_NONE;
    // The exact bytes a query copies out; for REG_SZ that includes the terminating zero.
    std::vector<BYTE> data;
};

// A key holds its own name only, so a path costs memory in proportion to its length.
struct Key {
    // Children are held by pointer, so a key keeps its address while the tree grows, and the raw
    // pointers in Store::handles stay good.
    std::map<std::string, std::unique_ptr<Key>> children; // by lower-case name
    std::map<std::string, Value> values;                  // by lower-case name
};

// The tree under `top` owns the keys; `handles` borrows them. Whatever removes keys must drop the
// handles to them too.
struct Store {
    Key top;                      // its children are the root keys, by lower-case full name
    std::map<HKEY, Key*> handles; // opened keys
    // Value of the next handle, raised by 4 at each open. RegistryClearForTesting leaves it alone,
    // so a handle from before a clear is not given out again.
    uintptr_t next = 0x3000;
};

// The deepest a key may lie below its root key, as on the platform.
constexpr size_t kMaxKeyDepth = 512;

Store& R() {
    static Store store;
    return store;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char matters: tolower is undefined for a negative char, which bytes
    // above 127 can be.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Strips '\r' as well, so lines of a CRLF file parse alike. For "  ab " b is 2 and e is 3, the
// last kept character, hence the length e - b + 1 = 2.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

struct RootName {
    HKEY root;
    const char* name;
    const char* shortName;
};
const RootName kRoots[] = {
    {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT", "HKCR"},
    {HKEY_CURRENT_USER, "HKEY_CURRENT_USER", "HKCU"},
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", "HKLM"},
    {HKEY_USERS, "HKEY_USERS", "HKU"},
    {HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG", "HKCC"},
};

// The key of a predefined root handle, made on first use.
Key* RootKey(HKEY root) {
    for (const RootName& r : kRoots)
        if (r.root == root) {
            std::unique_ptr<Key>& key = R().top.children[Lower(r.name)];
            if (!key)
                key = std::make_unique<Key>();
            return key.get();
        }
    // Null means "not a predefined root"; KeyOf relies on it to go on to the opened handles.
    return nullptr;
}

bool IsRoot(HKEY key) {
    for (const RootName& r : kRoots)
        if (r.root == key)
            return true;
    return false;
}

// Calls `visit` with each component of a sub-key path; empty components are dropped.
template <typename Visit> void ForEachComponent(std::string_view path, Visit visit) {
    size_t begin = 0;
    // For "a\\b" with two backslashes the pieces are [0,1), the empty [2,2), which is dropped, and
    // [3,4). The last step sets begin to size + 1, which ends the loop.
    while (begin <= path.size()) {
        size_t end = path.find('\\', begin);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > begin)
            visit(path.substr(begin, end - begin));
        begin = end + 1;
    }
}

size_t Depth(std::string_view path) {
    size_t depth = 0;
    ForEachComponent(path, [&](std::string_view) { ++depth; });
    return depth;
}

// The key at `path` below `base`, with every key on the way, made where missing.
Key* CreateKeyPath(Key* base, std::string_view path) {
    // `base` is captured by reference, so each component steps one level down; an empty path gives
    // back the starting key.
    ForEachComponent(path, [&](std::string_view part) {
        std::unique_ptr<Key>& child = base->children[Lower(part)];
        if (!child)
            child = std::make_unique<Key>();
        base = child.get();
    });
    return base;
}

Key* FindKey(Key* base, std::string_view path) {
    ForEachComponent(path, [&](std::string_view part) {
        // The walk cannot stop early, so once a component is missing the null sticks and the
        // remaining ones do nothing.
        if (base == nullptr)
            return;
        auto it = base->children.find(Lower(part));
        base = it == base->children.end() ? nullptr : it->second.get();
    });
    return base;
}

// Setting a name again, in whatever case, replaces its spelling, type and data.
void SetValue(Key* key, const std::string& name, DWORD type, std::vector<BYTE> data) {
    Value& v = key->values[Lower(name)];
    v.name = name;
    v.type = type;
    v.data = std::move(data);
}

// The terminator is part of the stored size: "yes" takes 4 bytes.
std::vector<BYTE> StringBytes(const std::string& s) {
    std::vector<BYTE> bytes(s.begin(), s.end());
    bytes.push_back(0);
    return bytes;
}

// Resolves a root or an opened handle; null for a handle that was closed or not given out.
Key* KeyOf(HKEY key) {
    if (Key* root = RootKey(key))
        return root;
    auto it = R().handles.find(key);
    return it == R().handles.end() ? nullptr : it->second;
}

// Parses one side of a "name = value" line: a quoted text keeps its spaces.
std::optional<std::string> Unquote(const std::string& s, std::string& error) {
    if (s.size() >= 1 && s.front() == '"') {
        // A lone quote is both front and back, so the size test is what rejects it.
        if (s.size() < 2 || s.back() != '"') {
            error = "unterminated quoted text";
            return std::nullopt;
        }
        return s.substr(1, s.size() - 2);
    }
    return s;
}

// The key a "[root\path]" line names (the brackets already taken off), made with its
// ancestors; null with `error` set when the root is unknown or the key too deep.
Key* SectionKey(const std::string& path, std::string& error) {
    const size_t slash = path.find('\\');
    // Without a backslash `slash` is npos and the whole text is the root name; the section is then
    // the root key itself.
    const std::string rootName = path.substr(0, slash);
    const std::string subPath = slash == std::string::npos ? "" : path.substr(slash + 1);
    HKEY root = nullptr;
    for (const RootName& r : kRoots)
        if (Lower(rootName) == Lower(r.name) || Lower(rootName) == Lower(r.shortName))
            root = r.root;
    if (root == nullptr) {
        error = "unknown root key '" + rootName + "'";
        return nullptr;
    }
    // Checked before anything is made, so a refused line leaves no part of its path behind. 512
    // components pass, 513 do not.
    if (Depth(subPath) > kMaxKeyDepth) {
        error = "key nested " + std::to_string(Depth(subPath)) + " levels deep below its root (" +
                "the registry allows " + std::to_string(kMaxKeyDepth) + ")";
        return nullptr;
    }
    return CreateKeyPath(RootKey(root), subPath);
}

} // namespace

// Returns the number of lines refused. A bad line is reported and skipped, and loading goes on; a
// value set twice keeps the later one.
int RegistryLoadText(const std::string& text, const std::string& sourceName) {
    std::istringstream in(text);
    std::string raw;
    Key* section = nullptr;
    int errors = 0;
    int number = 0;
    auto report = [&](const std::string& message) {
        std::fprintf(stderr, "%s:%d: %s; line ignored\n", sourceName.c_str(), number,
                     message.c_str());
        ++errors;
    };
    while (std::getline(in, raw)) {
        // Counts blank and comment lines too, so reported numbers match the file.
        ++number;
        std::string line = Trim(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // Stands as the message when ']' is missing; SectionKey overwrites it when it fails
            // for its own reason.
            std::string error = "key line without a closing ']'";
            section = line.back() == ']' ? SectionKey(Trim(line.substr(1, line.size() - 2)), error)
                                         : nullptr;
            // With no section, the value lines up to the next good key line are refused as well,
            // rather than landing in the previous key. A key that is too deep with one value under
            // it therefore counts 2 errors.
            if (section == nullptr)
                report(error);
            continue;
        }
        if (!section) {
            report("value outside a key section");
            continue;
        }
        // The separator is the first '=' outside a quoted name.
        size_t eq = std::string::npos;
        bool quoted = false;
        // In `"a=b" = c` the '=' at index 2 lies between quotes and is passed over; the one at
        // index 6 splits the line.
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '"')
                quoted = !quoted;
            else if (line[i] == '=' && !quoted) {
                eq = i;
                break;
            }
        }
        if (eq == std::string::npos) {
            report("expected 'name = value'");
            continue;
        }
        std::string error;
        auto name = Unquote(Trim(line.substr(0, eq)), error);
        if (!name) {
            report(error);
            continue;
        }
        // The default value is stored under the empty name, which is also what a query with a null
        // name looks up.
        if (*name == "@")
            name = "";
        else if (name->empty()) {
            report("empty value name (write @ for the default value)");
            continue;
        }
        std::string valueText = Trim(line.substr(eq + 1));
        // Tested before unquoting, so a quoted "dword:1" stays text.
        if (Lower(valueText.substr(0, 6)) == "dword:") {
            std::string hex = valueText.substr(6);
            char* end = nullptr;
            unsigned long long v = std::strtoull(hex.c_str(), &end, 16);
            // Eight hex digits fill 32 bits, so longer text is refused before the cast could cut
            // it; `*end` catches trailing characters that are not hex.
            if (hex.empty() || hex.size() > 8 || *end != '\0') {
                report("bad dword value '" + hex + "'");
                continue;
            }
            DWORD d = static_cast<DWORD>(v);
            std::vector<BYTE> bytes(sizeof d);
            // Stored in the machine's own byte order, as a caller reading into a DWORD expects.
            std::memcpy(bytes.data(), &d, sizeof d);
            SetValue(section, *name, REG_DWORD, bytes);
            continue;
        }
        auto value = Unquote(valueText, error);
        if (!value) {
            report(error);
            continue;
        }
        SetValue(section, *name, REG_SZ, StringBytes(*value));
    }
    return errors;
}

// Returns the count of refused lines, and 0 when the file cannot be opened.
int RegistryLoadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return 0; // no file: an empty registry
    std::ostringstream text;
    text << in.rdbuf();
    return RegistryLoadText(text.str(), path);
}

void RegistrySetStringForTesting(HKEY root, const std::string& path, const std::string& name,
                                 const std::string& value) {
    if (Key* base = RootKey(root))
        SetValue(CreateKeyPath(base, path), name, REG_SZ, StringBytes(value));
}

void RegistrySetDwordForTesting(HKEY root, const std::string& path, const std::string& name,
                                DWORD value) {
    if (Key* base = RootKey(root)) {
        std::vector<BYTE> bytes(sizeof value);
        std::memcpy(bytes.data(), &value, sizeof value);
        SetValue(CreateKeyPath(base, path), name, REG_DWORD, bytes);
    }
}

void RegistryCreateKeyForTesting(HKEY root, const std::string& path) {
    if (Key* base = RootKey(root))
        CreateKeyPath(base, path);
}

// Handles go together with the keys they point into.
void RegistryClearForTesting() {
    R().top.children.clear();
    R().handles.clear();
}

} // namespace pd::win32

using namespace pd::win32;

LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired,
                             PHKEY phkResult) {
    if (phkResult == nullptr)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    Key* base = KeyOf(hKey);
    if (base == nullptr) {
        pd::DebugLog("RegOpenKeyExA: %p is not an open key", static_cast<void*>(hKey));
        return ERROR_INVALID_HANDLE;
    }
    if (samDesired & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY))
        return ERROR_ACCESS_DENIED; // the store is read-only
    // A null or empty sub-key opens the base key again under a new handle.
    Key* key = FindKey(base, lpSubKey != nullptr ? lpSubKey : "");
    if (key == nullptr)
        return ERROR_FILE_NOT_FOUND;
    HKEY handle = reinterpret_cast<HKEY>(R().next);
    R().next += 4;
    // Two opens of one key give two handles, and each is closed on its own.
    R().handles[handle] = key;
    *phkResult = handle;
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData) {
    if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr))
        return ERROR_INVALID_PARAMETER;
    Key* key = KeyOf(hKey);
    if (key == nullptr)
        return ERROR_INVALID_HANDLE;
    auto value = key->values.find(Lower(lpValueName != nullptr ? lpValueName : ""));
    if (value == key->values.end())
        return ERROR_FILE_NOT_FOUND;
    const Value& v = value->second;
    // Written before the size checks, so the type is also reported with ERROR_MORE_DATA.
    if (lpType != nullptr)
        *lpType = v.type;
    DWORD size = static_cast<DWORD>(v.data.size());
    if (lpcbData == nullptr)
        return ERROR_SUCCESS;
    if (lpData == nullptr) {
        *lpcbData = size;
        return ERROR_SUCCESS;
    }
    // Nothing is copied into a short buffer: for "yes" with room for 3 the caller gets 4 in
    // lpcbData and can try again.
    if (*lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    std::memcpy(lpData, v.data.data(), size);
    *lpcbData = size;
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCloseKey(HKEY hKey) {
    // Predefined roots are not in the handle table, so closing one succeeds without effect.
    if (IsRoot(hKey))
        return ERROR_SUCCESS;
    // Drops the handle and leaves the key; a second close finds nothing and fails.
    if (R().handles.erase(hKey) == 0)
        return ERROR_INVALID_HANDLE;
    return ERROR_SUCCESS;
}
