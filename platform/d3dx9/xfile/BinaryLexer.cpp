// Lexer of the binary form: 16-bit little-endian token codes, some followed by their data
// (names and strings with a 32-bit length, single integers, GUIDs, and counted lists of integers
// or floats). Every length is checked against the bytes that remain before it is used.
#include "platform/d3dx9/xfile/Lexer.h"

#include <cstring>

namespace pd::xfile {
namespace {

using namespace bintok;

// Walks the body with one cursor, m_pos, which only moves forward and never passes the end. Next
// reads a token code, then whatever data that code carries. Names, strings and lists are handed
// out as pointers into the body, not copies, so the caller's buffer must outlive both the lexer
// and its tokens.
class BinaryLexer final : public Lexer {
public:
    BinaryLexer(std::span<const std::uint8_t> body, std::size_t base, int floatBytes)
        : m_data(body), m_base(base), m_floatBytes(floatBytes) {}

    bool Next(Token& token, Error& error) override {
        // Clearing the token keeps text or list pointers of the previous one from leaking through.
        // The offset is taken before anything is read, so errors point at the token's start rather
        // than at where the data ran out.
        token = Token{};
        token.offset = m_base + m_pos;
        // This must come before Read16: a single zero byte left over would otherwise count as a
        // truncated code. The cursor stays put, so further calls yield End again.
        if (AtPaddedEnd()) {
            token.kind = TokenKind::End;
            return true;
        }
        std::uint16_t code = 0;
        if (!Read16(code))
            return Short(token, error);
        switch (code) {
        case kName:
        case kString: {
            std::uint32_t length = 0;
            // Read32 runs first and moves the cursor, so Remaining counts only the bytes after the
            // length field. A length equal to what remains is allowed.
            if (!Read32(length) || length > Remaining())
                return Short(token, error);
            token.kind = code == kName ? TokenKind::Name : TokenKind::String;
            token.text =
                std::string_view(reinterpret_cast<const char*>(m_data.data() + m_pos), length);
            m_pos += length;
            // A string's separator is consumed here, so the parser sees no Comma or Semicolon
            // token after a String. Names have none.
            return code == kName || ReadStringTerminator(token, error);
        }
        case kInteger: {
            std::uint32_t v = 0;
            if (!Read32(v))
                return Short(token, error);
            token.kind = TokenKind::Integer;
            // A double holds every 32-bit unsigned value exactly.
            token.number = v;
            return true;
        }
        case kGuid: {
            if (Remaining() < 16)
                return Short(token, error);
            const std::uint8_t* p = m_data.data() + m_pos;
            token.kind = TokenKind::Guid;
            // The first three fields are copied in host byte order, which matches the file on a
            // little-endian machine; the last eight bytes are plain bytes.
            std::memcpy(&token.guid.data1, p, 4);
            std::memcpy(&token.guid.data2, p + 4, 2);
            std::memcpy(&token.guid.data3, p + 6, 2);
            std::memcpy(token.guid.data4, p + 8, 8);
            m_pos += 16;
            return true;
        }
        case kIntegerList:
        case kFloatList: {
            std::uint32_t count = 0;
            if (!Read32(count))
                return Short(token, error);
            const std::size_t size =
                code == kIntegerList ? 4 : static_cast<std::size_t>(m_floatBytes);
            // Dividing what remains avoids a product that could overflow. With 20 bytes left and
            // 8-byte floats, 20 / 8 = 2, so a count of 3 is refused. The check also makes the
            // later count * size fit.
            if (count > Remaining() / size)
                return Short(token, error);
            token.kind = code == kIntegerList ? TokenKind::IntegerList : TokenKind::FloatList;
            token.count = count;
            // The list stays raw and may be unaligned, so its values have to be copied out rather
            // than read through a cast pointer.
            token.list = m_data.data() + m_pos;
            m_pos += count * size;
            return true;
        }
        default:
            break;
        }
        // Punctuation returns End to mean "not punctuation"; the real end was already handled
        // above.
        if (const TokenKind kind = Punctuation(code); kind != TokenKind::End) {
            token.kind = kind;
            return true;
        }
        if (const char* word = Keyword(code)) {
            token.kind = TokenKind::Name;
            // Keyword text is a string literal, so unlike a name it does not depend on the body.
            token.text = word;
            return true;
        }
        // A zero code with nonzero bytes somewhere after it also lands here, since AtPaddedEnd
        // accepts zeros only when they run to the end.
        error = MakeError(ErrorCode::Malformed, token.offset, "unknown binary token");
        return false;
    }

private:
    // Cannot wrap below zero, because each advance of m_pos is checked against this value first.
    std::size_t Remaining() const { return m_data.size() - m_pos; }

    // Writers pad the last block with zero bytes; a zero code is no token, so zeros to the end
    // are the end.
    bool AtPaddedEnd() const {
        for (std::size_t i = m_pos; i < m_data.size(); ++i) {
            if (m_data[i] != 0)
                return false;
        }
        return true;
    }

    bool Read16(std::uint16_t& v) {
        // On failure neither the cursor nor the output changes; Read32 keeps the same rule.
        if (Remaining() < 2)
            return false;
        v = static_cast<std::uint16_t>(m_data[m_pos] | (m_data[m_pos + 1] << 8));
        m_pos += 2;
        return true;
    }

    bool Read32(std::uint32_t& v) {
        if (Remaining() < 4)
            return false;
        // memcpy copes with an unaligned position but takes the host's byte order, where Read16
        // assembles its value byte by byte.
        std::memcpy(&v, m_data.data() + m_pos, 4);
        m_pos += 4;
        return true;
    }

    // A string ends in a separator token. Writers put it as 32 bits; some as 16. A 32-bit
    // separator has a zero high half, and a zero is no token code, so the two are told apart.
    bool ReadStringTerminator(Token& token, Error& error) {
        std::uint16_t code = 0;
        if (!Read16(code))
            return Short(token, error);
        if (code != kSemicolon && code != kComma) {
            error = MakeError(ErrorCode::Malformed, token.offset, "string without separator");
            return false;
        }
        // For a 32-bit semicolon, 14 00 00 00, the code was read from the first half and the zero
        // half is skipped here. In 14 00 0B 00 the next two bytes are a closing brace and are left
        // for the next call.
        if (Remaining() >= 2 && m_data[m_pos] == 0 && m_data[m_pos + 1] == 0)
            m_pos += 2;
        return true;
    }

    // Always returns false, so callers can report truncation and leave in one statement.
    bool Short(Token& token, Error& error) {
        error = MakeError(ErrorCode::Truncated, token.offset, "binary token cut short");
        return false;
    }

    static TokenKind Punctuation(std::uint16_t code) {
        switch (code) {
        case kOpenBrace:
            return TokenKind::OpenBrace;
        case kCloseBrace:
            return TokenKind::CloseBrace;
        case kOpenParen:
            return TokenKind::OpenParen;
        case kCloseParen:
            return TokenKind::CloseParen;
        case kOpenBracket:
            return TokenKind::OpenBracket;
        case kCloseBracket:
            return TokenKind::CloseBracket;
        case kOpenAngle:
            return TokenKind::OpenAngle;
        case kCloseAngle:
            return TokenKind::CloseAngle;
        case kDot:
            return TokenKind::Dot;
        case kComma:
            return TokenKind::Comma;
        case kSemicolon:
            return TokenKind::Semicolon;
        default:
            return TokenKind::End;
        }
    }

    // These spellings are what the shared parser compares against, so they must match the text
    // form exactly, case included. nullptr means the code is no keyword.
    static const char* Keyword(std::uint16_t code) {
        switch (code) {
        case kTemplate:
            return "template";
        case kWord:
            return "WORD";
        case kDword:
            return "DWORD";
        case kFloat:
            return "FLOAT";
        case kDouble:
            return "DOUBLE";
        case kChar:
            return "CHAR";
        case kUchar:
            return "UCHAR";
        case kSword:
            return "SWORD";
        case kSdword:
            return "SDWORD";
        case kVoid:
            return "VOID";
        case kLpstr:
            return "STRING";
        case kUnicode:
            return "UNICODE";
        case kCstring:
            return "CSTRING";
        case kArray:
            return "array";
        default:
            return nullptr;
        }
    }

    std::span<const std::uint8_t> m_data;
    std::size_t m_pos = 0;
    // Added only to reported offsets, never used to index m_data.
    std::size_t m_base;
    int m_floatBytes;
};

} // namespace

// Turns the header's float size into bytes, 32 to 4 and 64 to 8. It must not come out as zero,
// since Next divides by it for float lists.
std::unique_ptr<Lexer> MakeBinaryLexer(std::span<const std::uint8_t> body, std::size_t base,
                                       int floatBits) {
    return std::make_unique<BinaryLexer>(body, base, floatBits / 8);
}

} // namespace pd::xfile
