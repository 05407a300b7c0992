// Diagnostics: the one place where compiler passes report errors and warnings. Messages are
// collected with their file, line, column and X#### code and handed back to the caller; the
// compiler never prints and never stops the process.
#pragma once

#include "platform/hlsl/Compiler.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace pd::hlsl {

struct SourceLoc {
    const std::string* file = nullptr; // owned by the Diagnostics' file list
    int line = 0;
    int column = 0;
};

// The codes the passes use, named after what they mean.
enum Code : int {
    kSyntaxError = 3000,
    kUndeclared = 3004,
    kRedefinition = 3003,
    kNotAFunction = 3005,
    kTypeMismatch = 3017,
    kInvalidOperands = 3020,
    kWrongArgCount = 3013,
    kNoOverload = 3014,
    kNotLValue = 3025,
    kBadSubscript = 3018,
    kBadSwizzle = 3018 + 0, // same family as the platform's "invalid subscript"
    kNoReturn = 3080,
    kMissingSemantic = 4502,
    kBadSemantic = 4502 + 0,
    kCannotMap = 4532,
    kTooManyRegisters = 4550,
    kTruncation = 3206,
    kCannotUnroll = 3511,
    kUnknownProfile = 3052,
    kEntryNotFound = 3501,
    kRecursion = 3500,
    kPreprocessor = 1501,
    kIncludeNotFound = 1507,
    kUserError = 1503,
    kDivideByZero = 4008,
    kUninitialized = 4000,
    kGenericWarning = 3570,
    kNotLiteralInit = 3011,        // a default value that is not a literal expression
    kMissingInitializer = 3012,    // const without an initial value
    kBadModifier = 3047,           // a modifier on a type it cannot apply to
    kConflictingAttributes = 3524, // [loop] with [unroll], [branch] with [flatten]
};

// A number from the source as an int, clamped to +-2^30 (NaN gives 0): literals may be any
// size, and converting an out-of-range double to int is undefined.
inline int ClampToInt(double v) {
    if (!(v == v))
        return 0;
    if (v > 1073741824.0)
        return 1073741824;
    if (v < -1073741824.0)
        return -1073741824;
    return static_cast<int>(v);
}

// An integer value as the 32-bit two's complement int it wraps to (3000000000 is -1294967296);
// fractions are dropped and NaN gives 0.
inline int32_t WrapInt32(double v) {
    if (!(v == v) || v >= 1.8446744073709552e19 || v <= -1.8446744073709552e19)
        return 0;
    const double t = v < 0 ? -std::floor(-v) : std::floor(v);
    const uint64_t bits = t < 0 ? uint64_t(0) - uint64_t(-t) : uint64_t(t);
    return int32_t(uint32_t(bits));
}

// A literal as a float: beyond the float range it is infinite (the conversion itself would be
// undefined).
inline float ToFloat(double v) {
    if (v > 3.4028234663852886e38)
        return __builtin_inff();
    if (v < -3.4028234663852886e38)
        return -__builtin_inff();
    return static_cast<float>(v);
}

class Diagnostics {
public:
    // Files are interned so SourceLocs can point at them for the whole compilation.
    const std::string* InternFile(const std::string& name);

    void Error(const SourceLoc& at, int code, const std::string& text);
    void Warning(const SourceLoc& at, int code, const std::string& text);
    bool HasErrors() const { return m_errors > 0; }
    int ErrorCount() const { return m_errors; }
    std::vector<Message>& Messages() { return m_messages; }
    // A bound on the work a broken source can cause: after this many errors passes stop early.
    bool TooMany() const { return m_errors >= 100; }
    bool warningsAsErrors = false;

private:
    std::vector<std::unique_ptr<std::string>> m_files;
    std::vector<Message> m_messages;
    int m_errors = 0;
};

} // namespace pd::hlsl
