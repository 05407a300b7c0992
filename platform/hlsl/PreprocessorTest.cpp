// The preprocessor: macros with arguments, conditionals, includes relative to the including
// file, #line, and the limits that keep a hostile source from exhausting memory.
#include "platform/hlsl/Preprocessor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace pd::hlsl {
namespace {

// Runs the preprocessor over a source string and joins the resulting tokens with single spaces, so
// a test can compare one string instead of a token vector. Expected strings therefore show token
// boundaries: "a[N]" comes back as "a [ 4 ]". A caller that passes no Diagnostics gets a throwaway
// one, and its errors go unseen.
std::string Text(const std::string& src, const CompileOptions& o = {}, Diagnostics* out = nullptr) {
    Diagnostics local;
    Diagnostics& d = out ? *out : local;
    std::string s;
    for (const Token& t : Preprocess(src, "main.fx", o, d)) {
        if (t.kind == TokenKind::End)
            break;
        if (!s.empty())
            s += ' ';
        // Quotes are put back around string literals, so a stringised argument can be told from
        // ordinary tokens with the same text.
        s += t.kind == TokenKind::StringLiteral ? "\"" + t.text + "\"" : t.text;
    }
    return s;
}

TEST(Preprocessor, MacrosAndConditionals) {
    struct Case {
        const char* src;
        const char* expected;
    };
    // F(3) first becomes G(3) + 1, and the rescan then expands G, although G is defined after F;
    // nothing adds parentheses, hence 3 * 2 + 1. SELF stays as it is on the rescan, because a
    // macro is not expanded inside its own replacement.
    const Case cases[] = {
        {"#define N 4\nfloat a[N];", "float a [ 4 ] ;"},
        {"#define MUL(a, b) ((a) * (b))\nMUL(x + 1, y)", "( ( x + 1 ) * ( y ) )"},
        {"#define F(x) G(x) + 1\n#define G(y) y * 2\nF(3)", "3 * 2 + 1"},
        {"#define SELF SELF + 1\nSELF", "SELF + 1"},
        {"#define STR(x) #x\nSTR(a + b)", "\"a + b\""},
        {"#define CAT(a, b) a##b\nCAT(TEX, COORD0)", "TEXCOORD0"},
        {"#define A\n#ifdef A\nyes\n#else\nno\n#endif", "yes"},
        {"#ifndef A\nyes\n#endif", "yes"},
        {"#define V 3\n#if V > 2 && defined(V)\nbig\n#elif V == 2\ntwo\n#else\nsmall\n#endif",
         "big"},
        {"#if 0\n#if 1\nhidden\n#endif\n#elif 1\nshown\n#endif", "shown"},
        {"#define X 1\n#undef X\n#ifdef X\nbad\n#endif\nX", "X"},
        {"#define LONG a \\\n b\nLONG", "a b"},
        {"#pragma warning(disable : 3206)\nok", "ok"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(c.src), c.expected) << c.src;

    CompileOptions o;
    o.defines = {{"QUALITY", "2"}};
    EXPECT_EQ(Text("#if QUALITY == 2\nhigh\n#endif", o), "high");
}

TEST(Preprocessor, IncludesResolveAgainstTheIncludingFile) {
    std::map<std::string, std::string> files = {
        {"shaders/common.fxh", "#include \"inner.fxh\"\ncommon"},
        {"shaders/inner.fxh", "#pragma once\ninner"},
    };
    std::vector<std::string> asked;
    CompileOptions o;
    o.include = [&](const std::string& name, const std::string& from, std::string& contents,
                    std::string& resolved) {
        const size_t slash = from.find_last_of('/');
        // A name is joined to the directory of the file that asks for it. "main.fx" has no slash,
        // so the prefix is empty; "shaders/common.fxh" gives the prefix "shaders/", and
        // "inner.fxh" resolves to "shaders/inner.fxh".
        resolved = (slash == std::string::npos ? "" : from.substr(0, slash + 1)) + name;
        asked.push_back(resolved);
        auto it = files.find(resolved);
        if (it == files.end())
            return false;
        contents = it->second;
        return true;
    };
    Diagnostics d;
    std::string s;
    for (const Token& t :
         Preprocess("#include \"shaders/common.fxh\"\n#include \"shaders/inner.fxh\"\nmain",
                    "main.fx", o, d)) {
        if (t.kind != TokenKind::End)
            s += t.text + " ";
    }
    EXPECT_FALSE(d.HasErrors());
    EXPECT_EQ(s, "inner common main ");
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked[1], "shaders/inner.fxh");
}

TEST(Preprocessor, DefaultIncludesReadFilesBesideTheIncludingFile) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(::testing::TempDir()) / "pd_hlsl_include";
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "sub" / "a.fxh") << "#include \"b.fxh\"\nfromA";
    std::ofstream(dir / "sub" / "b.fxh") << "fromB";
    Diagnostics d;
    std::string s;
    // main.fx is never written to disk; only its directory matters, because the source text is
    // passed in directly.
    const std::string main = (dir / "main.fx").string();
    for (const Token& t : Preprocess("#include \"sub\\a.fxh\"\nmainText", main, {}, d))
        if (t.kind != TokenKind::End)
            s += t.text + " ";
    EXPECT_FALSE(d.HasErrors()) << FormatMessages(d.Messages());
    EXPECT_EQ(s, "fromB fromA mainText ");
    fs::remove_all(dir);
}

TEST(Preprocessor, LineDirectiveAndHostileInput) {
    Diagnostics d;
    const auto tokens = Preprocess("a\n#line 100 \"gen.fx\"\nb", "main.fx", {}, d);
    ASSERT_GE(tokens.size(), 2u);
    EXPECT_EQ(tokens[1].loc.line, 100);
    EXPECT_EQ(*tokens[1].loc.file, "gen.fx");

    // Exponential macro growth ends in an error, not in exhausted memory.
    std::string bomb = "#define A0 x x\n";
    for (int i = 1; i < 40; ++i)
        bomb += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + " A" +
                std::to_string(i - 1) + "\n";
    // A0 yields 2 tokens and each level doubles that, so a full expansion of A39 would be 2^40
    // tokens.
    bomb += "A39";
    Diagnostics d2;
    Preprocess(bomb, "bomb.fx", {}, d2);
    EXPECT_TRUE(d2.HasErrors());

    Diagnostics d3;
    Preprocess("#if 1 +\n#endif\n#if\n#endif\n#endif\n#bogus\n#define F(x\n", "bad.fx", {}, d3);
    // Reaching four errors requires the preprocessor to carry on after a bad directive instead of
    // stopping at the first.
    EXPECT_GE(d3.ErrorCount(), 4);
}

} // namespace
} // namespace pd::hlsl
