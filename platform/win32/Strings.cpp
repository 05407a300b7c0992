// 8-bit string calls: the lstr* family, wsprintfA with the platform's 1024-character limit
// and its own format rules (no floating point), and MulDiv.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "platform/win32/Diagnostics.h"
#include "platform/win32/Win32.h"

// Copies, compares and formats plain char strings, and adds a scaled integer division. The copy
// and length calls accept null, which the C library functions under them do not. Both comparisons
// share one loop and differ only in how a character is folded first. Formatting walks the format
// once: a conversion is parsed into flags, width and precision, its argument becomes a body of
// digits or text, and one padding routine sends that to a sink that stops at the limit.
LPSTR WINAPI lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength) {
    if (lpString1 == nullptr || lpString2 == nullptr)
        return nullptr;
    // There is no room even for a terminator, so the buffer is left as it was.
    if (iMaxLength <= 0)
        return lpString1;
    int i = 0;
    // iMaxLength counts the terminator, so one place is kept back: hello with 4 gives hel.
    for (; i < iMaxLength - 1 && lpString2[i] != '\0'; ++i)
        lpString1[i] = lpString2[i];
    lpString1[i] = '\0';
    return lpString1;
}

LPSTR WINAPI lstrcpyA(LPSTR lpString1, LPCSTR lpString2) {
    if (lpString1 == nullptr || lpString2 == nullptr)
        return nullptr;
    return std::strcpy(lpString1, lpString2);
}

LPSTR WINAPI lstrcatA(LPSTR lpString1, LPCSTR lpString2) {
    if (lpString1 == nullptr || lpString2 == nullptr)
        return nullptr;
    return std::strcat(lpString1, lpString2);
}

namespace {

int Sign(int v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// A null string sorts before any other and equals another null.
template <typename Fold> int Compare(LPCSTR a, LPCSTR b, Fold fold) {
    if (a == nullptr || b == nullptr)
        return a == b ? 0 : (a == nullptr ? -1 : 1);
    for (;; ++a, ++b) {
        // Going through unsigned char puts bytes from 0x80 up after ASCII instead of below zero.
        int ca = fold(static_cast<unsigned char>(*a));
        int cb = fold(static_cast<unsigned char>(*b));
        // When the characters match and one is zero, both strings have ended. ab against abc
        // compares 0 with c and gives -1.
        if (ca != cb || ca == 0)
            return Sign(ca - cb);
    }
}

} // namespace

int WINAPI lstrcmpA(LPCSTR lpString1, LPCSTR lpString2) {
    return Compare(lpString1, lpString2, [](int c) { return c; });
}

int WINAPI lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2) {
    return Compare(lpString1, lpString2, [](int c) { return std::tolower(c); });
}

int WINAPI lstrlenA(LPCSTR lpString) {
    return lpString == nullptr ? 0 : static_cast<int>(std::strlen(lpString));
}

namespace {

constexpr int kFormatLimit = 1024; // characters, terminator included

// Collects output up to the limit; everything past it is dropped.
class Output {
public:
    explicit Output(char* out) : m_out(out) {}
    void Put(char c) {
        // One place is kept for the terminator, so at most 1023 characters are stored and Finish()
        // writes at index 1023 at the latest.
        if (m_length < kFormatLimit - 1)
            m_out[m_length++] = c;
    }
    void Put(const char* s, size_t n) {
        for (size_t i = 0; i < n; ++i)
            Put(s[i]);
    }
    int Finish() {
        m_out[m_length] = '\0';
        return m_length;
    }

private:
    char* m_out;
    int m_length = 0;
};

struct Conversion {
    bool left = false;
    bool zero = false;
    bool alternate = false;
    int width = 0;
    int precision = -1;
};

// Spaces go before the prefix and zeros after it, so 42 with %#08x gives 0x00002a and -5 with %05d
// gives -0005. Left alignment overrides zero filling.
void PutPadded(Output& out, const Conversion& conv, const char* prefix, const std::string& body) {
    size_t total = std::strlen(prefix) + body.size();
    size_t pad = conv.width > 0 && static_cast<size_t>(conv.width) > total ? conv.width - total : 0;
    if (!conv.left && !conv.zero)
        for (size_t i = 0; i < pad; ++i)
            out.Put(' ');
    out.Put(prefix, std::strlen(prefix));
    if (!conv.left && conv.zero)
        for (size_t i = 0; i < pad; ++i)
            out.Put('0');
    out.Put(body.data(), body.size());
    if (conv.left)
        for (size_t i = 0; i < pad; ++i)
            out.Put(' ');
}

std::string Digits(uint64_t value, unsigned base, bool upper, int precision) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string s;
    while (value != 0) {
        s.insert(s.begin(), digits[value % base]);
        value /= base;
    }
    // The loop above leaves zero with no digits; the default minimum of 1 turns that into 0, while
    // an explicit precision of 0 leaves it empty.
    int minimum = precision < 0 ? 1 : precision;
    while (static_cast<int>(s.size()) < minimum)
        s.insert(s.begin(), '0');
    return s;
}

} // namespace

int WINAPI wvsprintfA(LPSTR lpOut, LPCSTR lpFmt, va_list args) {
    if (lpOut == nullptr)
        return 0;
    Output out(lpOut);
    if (lpFmt == nullptr)
        return out.Finish();
    for (const char* p = lpFmt; *p != '\0'; ++p) {
        if (*p != '%') {
            out.Put(*p);
            continue;
        }
        ++p;
        if (*p == '%') {
            out.Put('%');
            continue;
        }
        Conversion conv;
        // Flags may come in any order and repeat. A zero is a flag only here; after the first
        // width digit it belongs to the width, as in %10d.
        for (;; ++p) {
            if (*p == '-')
                conv.left = true;
            else if (*p == '0')
                conv.zero = true;
            else if (*p == '#')
                conv.alternate = true;
            else
                break;
        }
        while (*p >= '0' && *p <= '9')
            conv.width = conv.width * 10 + (*p++ - '0');
        if (*p == '.') {
            ++p;
            conv.precision = 0;
            while (*p >= '0' && *p <= '9')
                conv.precision = conv.precision * 10 + (*p++ - '0');
        }
        // Size prefixes: 'l' is 32 bits here, 'h' 16 bits, I64 64 bits.
        enum class Size { Normal, Short, Long, Wide64 } size = Size::Normal;
        if (*p == 'l') {
            size = Size::Long;
            ++p;
        } else if (*p == 'h') {
            size = Size::Short;
            ++p;
        } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
            size = Size::Wide64;
            p += 3;
        }
        char type = *p;
        // The format ended inside a conversion. Stopping here keeps the loop's ++p from stepping
        // past the terminator.
        if (type == '\0')
            break;
        switch (type) {
        case 'd':
        case 'i': {
            // The argument must be fetched at the width it was passed with, or the conversions
            // after it would read the wrong ones.
            int64_t v = size == Size::Wide64 ? va_arg(args, int64_t) : va_arg(args, int);
            // A short is passed as int, so the upper half is dropped here: 65535 with %hd prints
            // -1.
            if (size == Size::Short)
                v = static_cast<int16_t>(v);
            // Negating in unsigned arithmetic also works for the lowest 64-bit value, which has no
            // positive counterpart.
            uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
            PutPadded(out, conv, v < 0 ? "-" : "", Digits(magnitude, 10, false, conv.precision));
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            uint64_t v = size == Size::Wide64 ? va_arg(args, uint64_t) : va_arg(args, unsigned);
            if (size == Size::Short)
                v = static_cast<uint16_t>(v);
            unsigned base = type == 'u' ? 10 : 16;
            const char* prefix = "";
            if (conv.alternate && type != 'u' && v != 0)
                prefix = type == 'x' ? "0x" : "0X";
            PutPadded(out, conv, prefix, Digits(v, base, type == 'X', conv.precision));
            break;
        }
        case 'p': {
            auto v = reinterpret_cast<uintptr_t>(va_arg(args, void*));
            // The precision pads to two digits for each byte of a pointer, 16 digits in a 64-bit
            // program.
            PutPadded(out, conv, "", Digits(v, 16, true, 2 * sizeof(void*)));
            break;
        }
        case 'c':
        case 'C': {
            char c = static_cast<char>(va_arg(args, int));
            PutPadded(out, conv, "", std::string(1, c));
            break;
        }
        case 's':
        case 'S': {
            if (size == Size::Long || type == 'S') {
                (void)va_arg(args, const void*);
                UNSUPPORTED("wsprintfA: wide-character strings");
                break;
            }
            const char* s = va_arg(args, const char*);
            if (s == nullptr)
                s = "(null)";
            size_t n = std::strlen(s);
            if (conv.precision >= 0 && static_cast<size_t>(conv.precision) < n)
                n = static_cast<size_t>(conv.precision);
            // Zero filling is kept for other conversions, so %05s still pads with spaces.
            Conversion noZero = conv;
            noZero.zero = false;
            PutPadded(out, noZero, "", std::string(s, n));
            break;
        }
        default:
            // An unknown type character is copied as it stands, as the platform does.
            out.Put(type);
            break;
        }
    }
    return out.Finish();
}

int wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...) {
    va_list args;
    va_start(args, lpFmt);
    int n = wvsprintfA(lpOut, lpFmt, args);
    va_end(args);
    return n;
}

// The product is exact in 64 bits; halves round away from zero.
int WINAPI MulDiv(int nNumber, int nNumerator, int nDenominator) {
    if (nDenominator == 0)
        return -1;
    int64_t product = static_cast<int64_t>(nNumber) * nNumerator;
    bool negative = (product < 0) != (nDenominator < 0);
    uint64_t p = product < 0 ? 0 - static_cast<uint64_t>(product) : static_cast<uint64_t>(product);
    uint64_t d = nDenominator < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(nDenominator))
                                  : static_cast<uint64_t>(nDenominator);
    // Adding half the divisor to the magnitude rounds halves up, and the sign comes back
    // afterwards: 5 * 3 / 2 gives (15 + 1) / 2 = 8, and -5 * 3 / 2 gives -8.
    uint64_t q = (p + d / 2) / d;
    if (negative) {
        // The negative side reaches one further, so a magnitude of 2147483648 is still accepted
        // here and becomes the lowest int.
        if (q > static_cast<uint64_t>(std::numeric_limits<int>::max()) + 1)
            return -1;
        return static_cast<int>(0 - static_cast<int64_t>(q));
    }
    if (q > static_cast<uint64_t>(std::numeric_limits<int>::max()))
        return -1;
    return static_cast<int>(q);
}
