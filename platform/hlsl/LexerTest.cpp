// The lexer's token count and the limit on tokens it lets the front end apply before any token
// is made: a source beyond it is refused with a message naming the limit, at the token that
// crosses it, for the main file and for the files it includes, while the memory in use stays
// a small multiple of the source.
//
// The memory is counted by the replaced allocation functions of pd_memory_count.
#include "platform/hlsl/Lexer.h"

#include "platform/hlsl/Compiler.h"

#include <gtest/gtest.h>

#include "testing/MemoryCount.h"

#include <cstdlib>
#include <string>

namespace pd::hlsl {
namespace {

TEST(Lexer, TokensAreCountedAsTheyAreLexed) {
    struct Case {
        const char* src;
        size_t limit;
        size_t count;     // tokens counted
        int line, column; // of the first token beyond the limit; 0 when there is none
    };
    const Case cases[] = {
        {"", 0, 0, 0, 0},
        {"a b c", 3, 3, 0, 0},
        {"a b c", 2, 3, 1, 5},
        {"// comment\n/* a b */ x", 0, 1, 2, 11},
        {"float4 v = 1.5e3f;\n\"s t\" @", 6, 7, 2, 7},
        {"a \\\n b", 1, 2, 2, 2},
        {"\x01 a", 1, 1, 0, 0}, // a bad character is no token
    };
    Diagnostics d;
    const std::string* file = d.InternFile("count.fx");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        size_t count = 0;
        const std::optional<SourceLoc> beyond = FindTokenBeyond(c.src, file, c.limit, count);
        EXPECT_EQ(count, c.count);
        ASSERT_EQ(beyond.has_value(), c.line != 0);
        if (beyond) {
            EXPECT_EQ(beyond->line, c.line);
            EXPECT_EQ(beyond->column, c.column);
            EXPECT_EQ(beyond->file, file);
        } else {
            EXPECT_EQ(Lex(c.src, file, d).size(), c.count + 1) << "the same tokens, and the End";
        }
    }
}

// "float a0;\nfloat a1;\n..." until `bytes` long: three tokens a line and no macro.
std::string Declarations(size_t bytes) {
    std::string s;
    s.reserve(bytes + 32);
    for (size_t i = 0; s.size() < bytes; ++i)
        s += "float a" + std::to_string(i) + ";\n";
    return s;
}

TEST(Lexer, ASourceBeyondTheTokenLimitIsRefusedBeforeItsTokensAreMade) {
    const std::string big = Declarations(10u << 20); // 10 MB, about 3.1 million tokens
    struct Case {
        const char* what;
        const char* main;
        const char* file; // where the limit is crossed
    };
    const Case cases[] = {
        {"the file itself", nullptr, "big.fx"},
        {"an included file", "float before;\n#include \"big.fxh\"\n", "big.fxh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CompileOptions options;
        options.include = [&](const std::string&, const std::string&, std::string& contents,
                              std::string& resolved) {
            contents = big;
            resolved = "big.fxh";
            return true;
        };
        const size_t before = pd::test_memory::BytesInUse();
        pd::test_memory::ResetPeak();
        ParseResult parsed =
            ParseEffect(c.main ? std::string_view(c.main) : big, "big.fx", options);
        const size_t peak = pd::test_memory::PeakBytes() - before;
        EXPECT_EQ(parsed.module, nullptr);
        ASSERT_EQ(parsed.messages.size(), 1u) << FormatMessages(parsed.messages);
        const Message& m = parsed.messages[0];
        EXPECT_EQ(m.text, "source too large: more than 2000000 tokens");
        EXPECT_EQ(m.code, 1501);
        EXPECT_EQ(m.file, c.file);
        // The token beyond the limit is the ';' of a line: of line 666,667 in the file alone,
        // of line 666,665 in the included file, after the six tokens of the main file.
        EXPECT_EQ(m.line, c.main ? 666665 : 666667);
        EXPECT_EQ(m.column, 14);
        EXPECT_LT(peak, 20 * big.size()) << "bytes in use at the peak";
    }
}

} // namespace
} // namespace pd::hlsl
