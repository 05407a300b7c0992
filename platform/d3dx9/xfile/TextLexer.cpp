// Lexer of the text form: names, numbers, quoted strings, GUIDs in angle brackets and
// punctuation; `//` and `#` comments. Numbers accept the spellings of non-finite values that
// C runtimes of the platform print ("-1.#IND00", "1.#QNAN0", "1.#INF00").
#include "platform/d3dx9/xfile/Lexer.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace pd::xfile {
namespace {

// Splits the bytes of a text body into tokens, one per call, until the input runs out. Next skips
// blanks and comments, chooses the kind of token from the first byte, and hands strings, GUIDs and
// numbers to helpers that move the shared cursor m_pos past what they accept. A failure returns
// false and fills an Error whose offset includes the base given at construction. The lexer keeps
// pointers into the body and no copy, so those bytes must outlive it.
bool IsNameStart(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// Digits, dashes and dots continue a name but cannot start one, so "a-1.b" is a single Name and
// not a name followed by numbers.
bool IsNameChar(unsigned char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// Takes both letter cases. The -1 for any other byte is also what LexGuid uses for the end of
// input, so one test there covers both.
int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

class TextLexer final : public Lexer {
public:
    TextLexer(std::span<const std::uint8_t> body, std::size_t base)
        : m_begin(body.data()), m_pos(body.data()), m_end(body.data() + body.size()), m_base(base) {
    }

    // The end of input is a token, not a failure: it returns true with kind End, and does so again
    // on further calls because the cursor no longer moves.
    bool Next(Token& token, Error& error) override {
        SkipSpaceAndComments();
        // Each branch below fills only the fields of its own kind, so whatever the previous token
        // left must be cleared first.
        token = Token{};
        token.offset = Offset();
        if (m_pos == m_end) {
            token.kind = TokenKind::End;
            return true;
        }
        const unsigned char c = *m_pos;
        switch (c) {
        case '{':
            return Punct(token, TokenKind::OpenBrace);
        case '}':
            return Punct(token, TokenKind::CloseBrace);
        case '(':
            return Punct(token, TokenKind::OpenParen);
        case ')':
            return Punct(token, TokenKind::CloseParen);
        case '[':
            return Punct(token, TokenKind::OpenBracket);
        case ']':
            return Punct(token, TokenKind::CloseBracket);
        case ',':
            return Punct(token, TokenKind::Comma);
        case ';':
            return Punct(token, TokenKind::Semicolon);
        case '<':
            return LexGuid(token, error);
        case '"':
            return LexString(token, error);
        default:
            break;
        }
        if (IsNameStart(c)) {
            const std::uint8_t* start = m_pos;
            while (m_pos != m_end && IsNameChar(*m_pos))
                ++m_pos;
            token.kind = TokenKind::Name;
            token.text = View(start, m_pos);
            return true;
        }
        if (IsDigit(c) || c == '-' || c == '+' || c == '.') {
            // A dot opens a number only when a digit follows: ".5" is one Float, while "..." comes
            // out as three Dot tokens.
            if (c == '.' && (m_pos + 1 == m_end || !IsDigit(m_pos[1])))
                return Punct(token, TokenKind::Dot);
            return LexNumber(token, error);
        }
        error = MakeError(ErrorCode::Malformed, Offset(), "unexpected character");
        return false;
    }

private:
    std::size_t Offset() const { return m_base + static_cast<std::size_t>(m_pos - m_begin); }

    static std::string_view View(const std::uint8_t* a, const std::uint8_t* b) {
        return {reinterpret_cast<const char*>(a), static_cast<std::size_t>(b - a)};
    }

    bool Punct(Token& token, TokenKind kind) {
        token.kind = kind;
        ++m_pos;
        return true;
    }

    // Loops because blanks and comments may alternate. On return the cursor is at the end or on
    // the first byte of a token; a single '/' is left in place and Next rejects it.
    void SkipSpaceAndComments() {
        while (m_pos != m_end) {
            const unsigned char c = *m_pos;
            // Every byte up to the space counts as blank, NUL and the other control characters
            // included.
            if (c <= ' ') {
                ++m_pos;
            } else if (c == '#' || (c == '/' && m_pos + 1 != m_end && m_pos[1] == '/')) {
                // The newline itself is left for the outer loop, which skips it as a blank. A
                // comment that ends the input needs none.
                while (m_pos != m_end && *m_pos != '\n')
                    ++m_pos;
            } else {
                return;
            }
        }
    }

    // There are no escapes: a backslash is an ordinary byte, the first following quote ends the
    // string, and line breaks may occur inside. Two adjacent quotes give an empty text.
    bool LexString(Token& token, Error& error) {
        const std::uint8_t* start = ++m_pos;
        while (m_pos != m_end && *m_pos != '"')
            ++m_pos;
        if (m_pos == m_end) {
            error = MakeError(ErrorCode::Truncated, token.offset, "unterminated string");
            return false;
        }
        token.kind = TokenKind::String;
        token.text = View(start, m_pos);
        ++m_pos;
        return true;
    }

    // <xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx>
    bool LexGuid(Token& token, Error& error) {
        static constexpr int kGroups[5] = {8, 4, 4, 4, 12};
        ++m_pos;
        // The zeros matter, because each byte is built by shifting what it already holds.
        std::uint8_t bytes[16] = {};
        int nibble = 0;
        for (int g = 0; g < 5; ++g) {
            if (g > 0) {
                if (m_pos == m_end || *m_pos != '-')
                    return BadGuid(token, error);
                ++m_pos;
            }
            for (int i = 0; i < kGroups[g]; ++i) {
                const int h = m_pos == m_end ? -1 : HexValue(*m_pos);
                if (h < 0)
                    return BadGuid(token, error);
                // Two digits fill a byte, high half first: "3D" stores 0x3, then (0x3 << 4) | 0xD
                // = 0x3D. The 32 digits of the five groups fill all 16 bytes.
                bytes[nibble / 2] = static_cast<std::uint8_t>((bytes[nibble / 2] << 4) | h);
                ++nibble;
                ++m_pos;
            }
        }
        if (m_pos == m_end || *m_pos != '>')
            return BadGuid(token, error);
        ++m_pos;
        token.kind = TokenKind::Guid;
        Guid& id = token.guid;
        // The first three fields are read as big-endian numbers, so "01020304" gives data1 =
        // 0x01020304 on any host. The last eight bytes keep their written order.
        id.data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                   (std::uint32_t{bytes[2]} << 8) | bytes[3];
        id.data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
        id.data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
        for (int i = 0; i < 8; ++i)
            id.data4[i] = bytes[8 + i];
        return true;
    }

    // Running out of input is Truncated and a wrong byte is Malformed, so callers must leave m_pos
    // where the scan stopped. The offset reported is that of the opening bracket.
    bool BadGuid(Token& token, Error& error) {
        error = MakeError(m_pos == m_end ? ErrorCode::Truncated : ErrorCode::Malformed,
                          token.offset, "malformed GUID");
        return false;
    }

    // Scans the extent of the number first and converts it afterwards, so from_chars must consume
    // exactly the bytes found here. A decimal point or an exponent makes it a Float, even if its
    // value is whole, as in "2.0".
    bool LexNumber(Token& token, Error& error) {
        const std::uint8_t* start = m_pos;
        if (*m_pos == '-' || *m_pos == '+')
            ++m_pos;
        bool isFloat = false;
        const std::uint8_t* digits = m_pos;
        while (m_pos != m_end && IsDigit(*m_pos))
            ++m_pos;
        if (m_pos != m_end && *m_pos == '.') {
            isFloat = true;
            ++m_pos;
            if (m_pos != m_end && *m_pos == '#')
                return LexNonFinite(token, start, error);
            while (m_pos != m_end && IsDigit(*m_pos))
                ++m_pos;
        }
        // At least one digit is required: this rejects a lone sign and "-.", while "5." and ".5"
        // pass.
        if (m_pos == digits || (m_pos == digits + 1 && *digits == '.')) {
            error = MakeError(ErrorCode::Malformed, token.offset, "malformed number");
            return false;
        }
        if (m_pos != m_end && (*m_pos == 'e' || *m_pos == 'E')) {
            // The exponent is taken only if a digit follows it. Otherwise the cursor stays before
            // the 'e', so "1e+" yields the Integer 1 and leaves "e" to be read as a Name.
            const std::uint8_t* e = m_pos + 1;
            if (e != m_end && (*e == '-' || *e == '+'))
                ++e;
            if (e != m_end && IsDigit(*e)) {
                isFloat = true;
                m_pos = e;
                while (m_pos != m_end && IsDigit(*m_pos))
                    ++m_pos;
            }
        }
        // from_chars takes no leading '+'.
        const char* first = reinterpret_cast<const char*>(*start == '+' ? start + 1 : start);
        const char* last = reinterpret_cast<const char*>(m_pos);
        double value = 0.0;
        const auto result = std::from_chars(first, last, value);
        if (result.ec == std::errc::result_out_of_range) {
            // Overflow becomes infinity and underflow zero, as C's strtod gives them.
            bool underflow = false;
            // The error code does not tell the two directions apart, so the exponent's sign
            // decides: "1e400" becomes infinity and "1e-400" zero. Stopping one short of last
            // keeps p[1] in range.
            for (const char* p = first; p + 1 < last; ++p) {
                if (*p == 'e' || *p == 'E')
                    underflow = p[1] == '-';
            }
            value = underflow ? 0.0 : std::numeric_limits<double>::infinity();
            if (*start == '-')
                value = -value;
        } else if (result.ec != std::errc{} || result.ptr != last) {
            error = MakeError(ErrorCode::Malformed, token.offset, "malformed number");
            return false;
        }
        token.kind = isFloat ? TokenKind::Float : TokenKind::Integer;
        token.number = value;
        return true;
    }

    // "1.#IND00", "-1.#QNAN0", "1.#INF00", "1.#SNAN0": the digits after the letters are noise.
    bool LexNonFinite(Token& token, const std::uint8_t* start, Error& error) {
        // The cursor is on '#', and start still points at the sign or first digit of the whole
        // number.
        const std::uint8_t* word = ++m_pos;
        while (m_pos != m_end &&
               ((*m_pos >= 'A' && *m_pos <= 'Z') || (*m_pos >= 'a' && *m_pos <= 'z')))
            ++m_pos;
        const std::string_view letters = View(word, m_pos);
        while (m_pos != m_end && IsDigit(*m_pos))
            ++m_pos;
        // The sign matters for infinity only; every NaN spelling gives the same quiet NaN.
        const bool negative = *start == '-';
        token.kind = TokenKind::Float;
        if (letters == "INF" || letters == "inf") {
            token.number = negative ? -std::numeric_limits<double>::infinity()
                                    : std::numeric_limits<double>::infinity();
        } else if (letters == "IND" || letters == "QNAN" || letters == "SNAN" || letters == "ind" ||
                   letters == "qnan" || letters == "snan") {
            token.number = std::numeric_limits<double>::quiet_NaN();
        } else {
            error = MakeError(ErrorCode::Malformed, token.offset, "malformed number");
            return false;
        }
        return true;
    }

    const std::uint8_t* m_begin;
    // Stays between m_begin and m_end. The body has no terminator to stop at, so each read needs a
    // test against m_end first, here or in the caller.
    const std::uint8_t* m_pos;
    const std::uint8_t* m_end;
    std::size_t m_base;
};

} // namespace

std::unique_ptr<Lexer> MakeTextLexer(std::span<const std::uint8_t> body, std::size_t base) {
    return std::make_unique<TextLexer>(body, base);
}

} // namespace pd::xfile
