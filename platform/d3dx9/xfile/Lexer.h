// Tokens of the X format, shared by the text and the binary lexer so that one parser reads both.
// Binary keyword tokens arrive as names spelled as the text form spells them ("template",
// "array", "DWORD", ...); binary number lists arrive whole and the parser takes values from them.
#pragma once

#include "platform/d3dx9/xfile/XFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pd::xfile {

enum class TokenKind : std::uint8_t {
    End,
    Name,
    String,
    Integer,
    Float,
    Guid,
    IntegerList, // binary only: `count` little-endian 32-bit integers at `list`
    FloatList,   // binary only: `count` floats of the file's float size at `list`
    OpenBrace,
    CloseBrace,
    OpenParen,
    CloseParen,
    OpenBracket,
    CloseBracket,
    OpenAngle,
    CloseAngle,
    Dot,
    Comma,
    Semicolon,
};

struct Token {
    TokenKind kind = TokenKind::End;
    std::string_view text; // Name, String
    double number = 0.0;   // Integer, Float
    xfile::Guid guid;      // Guid
    const std::uint8_t* list = nullptr;
    std::uint32_t count = 0;
    std::size_t offset = 0;
};

class Lexer {
public:
    virtual ~Lexer() = default;
    // Reads the next token; at the end of the data it yields End (again and again). Returns
    // false with `error` filled on malformed input.
    virtual bool Next(Token& token, Error& error) = 0;
};

// Token codes of the binary form.
namespace bintok {
enum : std::uint16_t {
    kName = 1,
    kString = 2,
    kInteger = 3,
    kGuid = 5,
    kIntegerList = 6,
    kFloatList = 7,
    kOpenBrace = 10,
    kCloseBrace = 11,
    kOpenParen = 12,
    kCloseParen = 13,
    kOpenBracket = 14,
    kCloseBracket = 15,
    kOpenAngle = 16,
    kCloseAngle = 17,
    kDot = 18,
    kComma = 19,
    kSemicolon = 20,
    kTemplate = 31,
    kWord = 40,
    kDword = 41,
    kFloat = 42,
    kDouble = 43,
    kChar = 44,
    kUchar = 45,
    kSword = 46,
    kSdword = 47,
    kVoid = 48,
    kLpstr = 49,
    kUnicode = 50,
    kCstring = 51,
    kArray = 52,
};
} // namespace bintok

// `body` is the file after its 16-byte header; `base` is the body's offset for error reports.
std::unique_ptr<Lexer> MakeTextLexer(std::span<const std::uint8_t> body, std::size_t base);
std::unique_ptr<Lexer> MakeBinaryLexer(std::span<const std::uint8_t> body, std::size_t base,
                                       int floatBits);

// The header fields the reader needs.
struct Header {
    Format format = Format::Text;
    int floatBits = 32;
};

inline constexpr std::size_t kHeaderSize = 16;

// Checks the 16-byte header ("xof 0302txt 0032" and its variants).
Error ReadHeader(std::span<const std::uint8_t> file, Header& header);

// Inflates the body of a compressed file (everything after the header) into `out`.
Error Decompress(std::span<const std::uint8_t> body, std::vector<std::uint8_t>& out);

inline Error MakeError(ErrorCode code, std::size_t offset, std::string message) {
    return Error{code, offset, std::move(message)};
}

} // namespace pd::xfile
