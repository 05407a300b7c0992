// The registry: a read-only store of keys and values, filled at start-up from a text file
// (format in PlatformInternal.h) or directly by tests, behind RegOpenKeyExA,
// RegQueryValueExA and RegCloseKey. Key and value names are matched without regard to case.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/Diagnostics.h"
#include "platform/win32/PlatformInternal.h"
#include "platform/win32/Win32.h"

namespace pd::win32 {
namespace {

// Keeps keys in one flat map from lower-case full path to named values, so finding a key is a
// single lookup and the hierarchy lives only in the path text. Loading text and the testing
// functions store through the same helpers, while the API calls leave keys and values unchanged.
// An opened handle stands for a path, not for a key object, so a query resolves handle to path,
// path to key and name to value. Root handles resolve to their paths without being opened.
struct Value {
    std::string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct Key {
    std::map<std::string, Value> values; // by lower-case name
};

struct Store {
    std::map<std::string, Key> keys;     // by lower-case full path, root name first
    std::map<HKEY, std::string> handles; // opened keys
    // Rises by 4 with each open and is not reset by clearing, so a handle from before a clear does
    // not come to mean a key opened later.
    uintptr_t next = 0x3000;
};

Store& R() {
    static Store store;
    return store;
}

std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Carriage return counts as a space because files are read in binary mode, where CRLF line ends
// keep it.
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

// The path is spelled from the full name, so HKLM in a file and HKEY_LOCAL_MACHINE in a call meet
// at hkey_local_machine.
std::optional<std::string> RootPath(HKEY root) {
    for (const RootName& r : kRoots)
        if (r.root == root)
            return Lower(r.name);
    return std::nullopt;
}

// Appends sub-key components to a base path; empty components are dropped.
std::string Join(const std::string& base, const std::string& sub) {
    std::string path = base;
    std::string part;
    auto flush = [&] {
        if (!part.empty()) {
            path += '\\';
            path += Lower(part);
        }
        part.clear();
    };
    for (char c : sub) {
        if (c == '\\')
            flush();
        else
            part += c;
    }
    flush();
    return path;
}

void CreateKeyPath(const std::string& path) {
    // Every ancestor exists as a key of its own, so it can be opened on its way down.
    for (size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 1))
        R().keys[path.substr(0, at)];
    // Indexing the map creates a key only where none exists, so keys that already hold values keep
    // them.
    R().keys[path];
}

// Creates the key on demand and overwrites a value of the same folded name, so the last of two
// duplicate lines in a file wins.
void SetValue(const std::string& keyPath, const std::string& name, DWORD type,
              std::vector<BYTE> data) {
    CreateKeyPath(keyPath);
    Value& v = R().keys[keyPath].values[Lower(name)];
    v.name = name;
    v.type = type;
    v.data = std::move(data);
}

// The terminator is part of the stored data, so abc takes 4 bytes and a size query reports 4.
std::vector<BYTE> StringBytes(const std::string& s) {
    std::vector<BYTE> bytes(s.begin(), s.end());
    bytes.push_back(0);
    return bytes;
}

// Roots are tried first, since they are usable without RegOpenKeyExA and need no entry in the
// handle map.
std::optional<std::string> KeyPathOf(HKEY key) {
    if (auto root = RootPath(key))
        return root;
    auto it = R().handles.find(key);
    if (it == R().handles.end())
        return std::nullopt;
    return it->second;
}

// Parses one side of a "name = value" line: a quoted text keeps its spaces.
std::optional<std::string> Unquote(const std::string& s, std::string& error) {
    if (s.size() >= 1 && s.front() == '"') {
        // A lone quote character is both first and last, so the length is checked too.
        if (s.size() < 2 || s.back() != '"') {
            error = "unterminated quoted text";
            return std::nullopt;
        }
        return s.substr(1, s.size() - 2);
    }
    return s;
}

} // namespace

// Adds to whatever the store already holds. A malformed line is reported and counted, then parsing
// goes on with the next.
int RegistryLoadText(const std::string& text, const std::string& sourceName) {
    std::istringstream in(text);
    std::string raw;
    std::optional<std::string> section;
    int errors = 0;
    int number = 0;
    auto report = [&](const std::string& message) {
        std::fprintf(stderr, "%s:%d: %s; line ignored\n", sourceName.c_str(), number,
                     message.c_str());
        ++errors;
    };
    while (std::getline(in, raw)) {
        ++number;
        std::string line = Trim(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            if (line.back() != ']') {
                report("key line without a closing ']'");
                // Without a current section, the values under a bad key line are reported too
                // instead of landing in the key before it.
                section.reset();
                continue;
            }
            std::string path = Trim(line.substr(1, line.size() - 2));
            size_t slash = path.find('\\');
            std::string rootName = path.substr(0, slash);
            std::optional<std::string> root;
            for (const RootName& r : kRoots)
                if (Lower(rootName) == Lower(r.name) || Lower(rootName) == Lower(r.shortName))
                    root = Lower(r.name);
            if (!root) {
                report("unknown root key '" + rootName + "'");
                section.reset();
                continue;
            }
            section = Join(*root, slash == std::string::npos ? "" : path.substr(slash + 1));
            CreateKeyPath(*section);
            continue;
        }
        if (!section) {
            report("value outside a key section");
            continue;
        }
        // The separator is the first '=' outside a quoted name.
        size_t eq = std::string::npos;
        bool quoted = false;
        // The line "a=b" = c splits at the second '=', because the first lies between quotes.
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
        // The default value is stored under the empty name, which is also what RegQueryValueExA
        // looks up when given a null name.
        if (*name == "@")
            name = "";
        else if (name->empty()) {
            report("empty value name (write @ for the default value)");
            continue;
        }
        std::string valueText = Trim(line.substr(eq + 1));
        // Tested before quotes are removed, so "dword:2a" written in quotes stays a string.
        if (Lower(valueText.substr(0, 6)) == "dword:") {
            std::string hex = valueText.substr(6);
            char* end = nullptr;
            unsigned long long v = std::strtoull(hex.c_str(), &end, 16);
            // Eight hexadecimal digits fill a DWORD, so longer text is refused rather than cut;
            // 0000002a gives 42.
            if (hex.empty() || hex.size() > 8 || *end != '\0') {
                report("bad dword value '" + hex + "'");
                continue;
            }
            DWORD d = static_cast<DWORD>(v);
            std::vector<BYTE> bytes(sizeof d);
            std::memcpy(bytes.data(), &d, sizeof d);
            SetValue(*section, *name, REG_DWORD, bytes);
            continue;
        }
        auto value = Unquote(valueText, error);
        if (!value) {
            report(error);
            continue;
        }
        SetValue(*section, *name, REG_SZ, StringBytes(*value));
    }
    return errors;
}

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
    if (auto base = RootPath(root))
        SetValue(Join(*base, path), name, REG_SZ, StringBytes(value));
}

void RegistrySetDwordForTesting(HKEY root, const std::string& path, const std::string& name,
                                DWORD value) {
    if (auto base = RootPath(root)) {
        std::vector<BYTE> bytes(sizeof value);
        std::memcpy(bytes.data(), &value, sizeof value);
        SetValue(Join(*base, path), name, REG_DWORD, bytes);
    }
}

void RegistryCreateKeyForTesting(HKEY root, const std::string& path) {
    if (auto base = RootPath(root))
        CreateKeyPath(Join(*base, path));
}

void RegistryClearForTesting() {
    R().keys.clear();
    R().handles.clear();
}

} // namespace pd::win32

using namespace pd::win32;

LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired,
                             PHKEY phkResult) {
    if (phkResult == nullptr)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    auto base = KeyPathOf(hKey);
    if (!base) {
        pd::DebugLog("RegOpenKeyExA: %p is not an open key", static_cast<void*>(hKey));
        return ERROR_INVALID_HANDLE;
    }
    // Checked before the lookup, so asking for write access to a missing key gives access denied,
    // not file not found.
    if (samDesired & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY))
        return ERROR_ACCESS_DENIED; // the store is read-only
    std::string path = Join(*base, lpSubKey != nullptr ? lpSubKey : "");
    // A predefined root opens with an empty sub-key even when nothing has been loaded under it;
    // any other path must be in the store.
    if (R().keys.find(path) == R().keys.end() && RootPath(hKey) != path)
        return ERROR_FILE_NOT_FOUND;
    HKEY handle = reinterpret_cast<HKEY>(R().next);
    R().next += 4;
    R().handles[handle] = path;
    *phkResult = handle;
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData) {
    if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr))
        return ERROR_INVALID_PARAMETER;
    auto path = KeyPathOf(hKey);
    if (!path)
        return ERROR_INVALID_HANDLE;
    auto key = R().keys.find(*path);
    // A root can be a good handle while no key exists at its path, as in an empty registry.
    if (key == R().keys.end())
        return ERROR_FILE_NOT_FOUND;
    auto value = key->second.values.find(Lower(lpValueName != nullptr ? lpValueName : ""));
    if (value == key->second.values.end())
        return ERROR_FILE_NOT_FOUND;
    const Value& v = value->second;
    // Written before the size checks, so the caller learns the type even from a size query or
    // ERROR_MORE_DATA.
    if (lpType != nullptr)
        *lpType = v.type;
    DWORD size = static_cast<DWORD>(v.data.size());
    if (lpcbData == nullptr)
        return ERROR_SUCCESS;
    if (lpData == nullptr) {
        *lpcbData = size;
        return ERROR_SUCCESS;
    }
    // A short buffer is left untouched and the caller is told the size to come back with: for abc,
    // a 3-byte buffer gets ERROR_MORE_DATA and 4.
    if (*lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    std::memcpy(lpData, v.data.data(), size);
    *lpcbData = size;
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCloseKey(HKEY hKey) {
    // Closing a root succeeds and changes nothing, so it stays usable; closing an opened handle
    // twice fails the second time.
    if (RootPath(hKey))
        return ERROR_SUCCESS;
    if (R().handles.erase(hKey) == 0)
        return ERROR_INVALID_HANDLE;
    return ERROR_SUCCESS;
}
