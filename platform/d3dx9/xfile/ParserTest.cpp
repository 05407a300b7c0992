// Tests of the X-file reader: the data tree of each form, the binary token codes, declared and
// undeclared templates, references, the lenient spellings and the rejected inputs.
#include "platform/d3dx9/xfile/XFile.h"

#include "platform/d3dx9/xfile/MeshBuild.h"
#include "platform/d3dx9/xfile/TestFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace pd::xfile {
namespace {

using testing::Bytes;
using testing::kCubeText;
using testing::TextFile;
using testing::ToBinary;
using testing::ToCompressed;

// A canonical text of a tree; floats at float precision, so 32-bit binary files compare equal.
void DumpObject(const DataObject& obj, std::string& out, int depth) {
    // Two spaces per level, so a child printed under the wrong parent changes the text even when
    // its own line is the same.
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    // A reference prints its name and its target's template name, then stops. The target is not
    // dumped again here, and an unresolved one prints as null, so a lost link shows up in a
    // comparison.
    if (obj.isReference) {
        out.append("{").append(obj.name).append("} -> ");
        out.append(obj.target ? obj.target->templateName : "null").append("\n");
        return;
    }
    out.append(obj.templateName).append(" '").append(obj.name).append("' ");
    // An object without a type has no template to read it by. It is still listed, marked as
    // skipped, so that its place in the tree is compared too.
    out.append(obj.type ? "" : "(skipped) ");
    // The member counts are part of the text, so the same run of values divided differently among
    // the members gives a different dump.
    for (const Member& m : obj.members)
        out.append(m.name).append("[").append(std::to_string(m.count)).append("] ");
    out += ":";
    char buf[64];
    for (const Value& v : obj.values) {
        // A string value holds an index into the object's own strings array, not the characters
        // themselves.
        if (v.kind == ValueKind::String)
            out.append(" \"").append(obj.strings[v.string]).append("\"");
        else if (v.kind == ValueKind::Integer) {
            // Integers print in full. A whole float goes through %.7g and prints the same way up
            // to seven digits: 1 and 1.0 both give " 1". Spellings that differ only in this
            // therefore have equal dumps.
            std::snprintf(buf, sizeof buf, " %lld", static_cast<long long>(v.number));
            out += buf;
        } else {
            std::snprintf(buf, sizeof buf, " %.7g",
                          static_cast<double>(static_cast<float>(v.number)));
            out += buf;
        }
    }
    out += "\n";
    for (const DataObject& child : obj.children)
        DumpObject(child, out, depth + 1);
}

// Lists the templates held in the document by name, then the object trees in order. The document's
// format is left out, so dumps of different forms of one file can be compared directly; tests that
// care about the format check it separately.
std::string Dump(const Document& doc) {
    std::string out;
    for (const auto& t : doc.templates)
        out.append("template ").append(t->name).append("\n");
    for (const DataObject& obj : doc.objects)
        DumpObject(obj, out, 0);
    return out;
}

// Parses and dumps in one step. A failed parse is recorded with EXPECT, because the ASSERT macros
// return without a value and cannot be used in a function returning a string; the dump of whatever
// was read is still returned.
std::string DumpOf(const std::vector<std::uint8_t>& file) {
    Document doc;
    const Error e = Parse(file, doc);
    // An Error converts to true when something failed, so EXPECT_FALSE means success here and in
    // the tests below.
    EXPECT_FALSE(e) << e.message << " at " << e.offset;
    return Dump(doc);
}

TEST(XFileParser, ReadsTheCubeIntoATree) {
    Document doc;
    ASSERT_FALSE(Parse(Bytes(kCubeText), doc));
    EXPECT_EQ(doc.format, Format::Text);
    // The size checks are ASSERTs because the lines after them index the containers; a wrong size
    // must end the test before an element that does not exist is touched.
    ASSERT_EQ(doc.templates.size(), 1u);
    EXPECT_EQ(doc.templates[0]->name, "Vector");
    ASSERT_EQ(doc.objects.size(), 2u);
    EXPECT_EQ(doc.objects[0].templateName, "Material");
    EXPECT_EQ(doc.objects[0].name, "Red");

    const DataObject& frame = doc.objects[1];
    EXPECT_EQ(frame.templateName, "Frame");
    ASSERT_EQ(frame.children.size(), 2u);
    EXPECT_EQ(frame.children[0].templateName, "FrameTransformMatrix");
    EXPECT_EQ(frame.children[0].values.size(), 16u);
    // In the row-vector layout the translation sits in elements 12 to 14, so this is the x offset
    // of the frame.
    EXPECT_EQ(frame.children[0].values[12].number, 10.0);

    const DataObject& mesh = frame.children[1];
    EXPECT_EQ(mesh.name, "Cube");
    const Member* vertices = mesh.FindMember("vertices");
    const Member* faces = mesh.FindMember("faces");
    ASSERT_NE(vertices, nullptr);
    ASSERT_NE(faces, nullptr);
    // A Member does not hold its values. Its first is the index in the object's flat values array
    // where they begin, and its count is how many of them there are.
    EXPECT_EQ(mesh.values[mesh.FindMember("nVertices")->first].number, 8.0);
    // Nested vectors are flattened into plain numbers: 8 vertices of 3 coordinates give 24 values.
    EXPECT_EQ(vertices->count, 24u);
    // Each face is stored as its corner count followed by its indices, so 6 faces of 4 corners
    // take 6 x (1 + 4) = 30 values. The first face fills offsets 0 to 4, which puts the next count
    // at offset 5.
    EXPECT_EQ(faces->count, 30u);
    EXPECT_EQ(mesh.values[faces->first + 5].number, 4.0); // second face's corner count

    ASSERT_EQ(mesh.children.size(), 3u);
    const DataObject& list = mesh.children[2];
    EXPECT_EQ(list.templateName, "MeshMaterialList");
    ASSERT_EQ(list.children.size(), 2u);
    EXPECT_TRUE(list.children[0].isReference);
    // The target is the address of the object inside doc.objects, not a copy, so it is good only
    // while the document keeps that object in place.
    EXPECT_EQ(list.children[0].target, &doc.objects[0]);
    // The second material is written inline, so its texture is a child of the entry itself. at(0)
    // throws if that child is absent, which fails the test instead of reading out of bounds.
    const DataObject& texture = list.children[1].children.at(0);
    EXPECT_EQ(texture.templateName, "TextureFilename");
    ASSERT_EQ(texture.values.size(), 1u);
    EXPECT_EQ(texture.strings[texture.values[0].string], "blue.png");
}

TEST(XFileParser, EveryFormOfTheCubeGivesTheSameTree) {
    const std::vector<std::uint8_t> text = Bytes(kCubeText);
    const std::vector<std::uint8_t> binary = ToBinary(kCubeText);
    const struct {
        const char* name;
        std::vector<std::uint8_t> file;
        Format format;
    } forms[] = {
        {"binary, 32-bit floats", binary, Format::Binary},
        {"binary, 64-bit floats", ToBinary(kCubeText, 64), Format::Binary},
        {"compressed text, one block", ToCompressed(text), Format::TextCompressed},
        {"compressed text, 97-byte blocks", ToCompressed(text, 97), Format::TextCompressed},
        {"compressed binary, 64-byte blocks", ToCompressed(binary, 64), Format::BinaryCompressed},
    };
    // The plain text form is the yardstick: every other form must produce this same dump.
    const std::string expected = DumpOf(text);
    // The cube is larger than 97 or 64 bytes, so those forms spread it over several blocks and the
    // reader has to carry on correctly from one block to the next.
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        Document doc;
        const Error e = Parse(form.file, doc);
        // A failed ASSERT leaves the whole test function, not just this turn of the loop, so the
        // forms after it are not tried.
        ASSERT_FALSE(e) << e.message;
        EXPECT_EQ(doc.format, form.format);
        EXPECT_EQ(Dump(doc), expected);
    }
}

// Binary bytes assembled with the format's token codes written out, independent of the writer.
struct BinaryBuilder {
    // A 16-byte header comes first. It announces 32-bit floats, so Floats has to write four bytes
    // per value; the two must be changed together.
    std::vector<std::uint8_t> bytes = Bytes("xof 0302bin 0032");
    // Writes a 16-bit token code, low byte first: 31 becomes the bytes 1F 00. Like the other
    // writers it returns the builder, so calls can be chained in file order.
    BinaryBuilder& Code(std::uint16_t c) {
        bytes.push_back(static_cast<std::uint8_t>(c));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
        return *this;
    }
    BinaryBuilder& U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    // A name is code 1, a 32-bit length and then the bare characters, with no terminator after
    // them.
    BinaryBuilder& Name(std::string_view s) {
        Code(1).U32(static_cast<std::uint32_t>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    // A string is code 2, a length, the characters and then separator code 20. The separator is
    // written as four bytes (14 00 00 00) or two (14 00), and the reader must take either without
    // losing its place in the tokens that follow.
    BinaryBuilder& String(std::string_view s, bool wideTerminator) {
        Code(2).U32(static_cast<std::uint32_t>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
        return wideTerminator ? U32(20) : Code(20);
    }
    BinaryBuilder& Ints(std::initializer_list<std::uint32_t> v) {
        Code(6).U32(static_cast<std::uint32_t>(v.size()));
        for (std::uint32_t x : v)
            U32(x);
        return *this;
    }
    // A list is code 7, a count and the values. The bits of each float are copied unchanged, so
    // 0.5 is stored as 0x3F000000; converting the number to an integer would have stored 0.
    BinaryBuilder& Floats(std::initializer_list<float> v) {
        Code(7).U32(static_cast<std::uint32_t>(v.size()));
        for (float f : v) {
            std::uint32_t u;
            std::memcpy(&u, &f, 4);
            U32(u);
        }
        return *this;
    }
};

TEST(XFileParser, ReadsBinaryTokensAsTheFormatDefinesThem) {
    BinaryBuilder b;
    // template Pair { <guid> DWORD n; array FLOAT v[n]; STRING label; STRING note; }
    b.Code(31).Name("Pair").Code(10).Code(5);
    // The GUID's 16 bytes follow its code directly, with no length. They are 0 to 15 in order, so
    // the first four, read low byte first, give the 0x03020100 expected below.
    for (int i = 0; i < 16; ++i)
        b.bytes.push_back(static_cast<std::uint8_t>(i));
    b.Code(41).Name("n").Code(20);
    b.Code(52).Code(42).Name("v").Code(14).Name("n").Code(15).Code(20);
    b.Code(49).Name("label").Code(20);
    b.Code(49).Name("note").Code(20);
    // Three dots in brackets mark the template as open, so its objects may contain others of any
    // type.
    b.Code(14).Code(18).Code(18).Code(18).Code(15); // [...]
    b.Code(11);
    // Pair p { 2 [0.5 -2] "a" "bc" }, strings ending in a 32-bit and a 16-bit separator
    b.Name("Pair").Name("p").Code(10).Ints({2}).Floats({0.5f, -2.0f});
    b.String("a", true).String("bc", false).Code(11);
    // Mesh { 3 vertices, one face } with a single integer token for the vertex count
    b.Name("Mesh").Code(10).Code(3).U32(3).Floats({0, 0, 0, 0, 1, 0, 1, 0, 0});
    // A list token is not tied to one member. The leading 1 fills nFaces, and 3, 0, 1, 2 go on
    // into faces as one triangle.
    b.Ints({1, 3, 0, 1, 2}).Code(11);

    Document doc;
    const Error e = Parse(b.bytes, doc);
    ASSERT_FALSE(e) << e.message << " at " << e.offset;
    ASSERT_EQ(doc.templates.size(), 1u);
    const Template& t = *doc.templates[0];
    EXPECT_EQ(t.id.data1, 0x03020100u);
    ASSERT_EQ(t.members.size(), 4u);
    EXPECT_EQ(t.members[1].primitive, Primitive::Float);
    // The array size is kept as the name of the member that supplies it. In the object p below, n
    // is 2, so v takes two values.
    EXPECT_EQ(t.members[1].dims.at(0).member, "n");
    ASSERT_EQ(doc.objects.size(), 2u);
    // Mesh is read without being declared in the file, and the template list still holds just
    // Pair, so built-in templates do not appear there.
    EXPECT_EQ(Dump(doc), "template Pair\n"
                         "Pair 'p' n[1] v[2] label[1] note[1] : 2 0.5 -2 \"a\" \"bc\"\n"
                         "Mesh '' nVertices[1] vertices[9] nFaces[1] faces[4] : 3 0 0 0 0 1 0 1 0 "
                         "0 1 3 0 1 2\n");
}

TEST(XFileParser, StandardTemplatesAreBuiltIn) {
    const struct {
        const char* name;
        std::vector<std::string> members;
    } expected[] = {
        {"Mesh", {"nVertices", "vertices", "nFaces", "faces"}},
        {"MeshNormals", {"nNormals", "normals", "nFaceNormals", "faceNormals"}},
        {"MeshTextureCoords", {"nTextureCoords", "textureCoords"}},
        {"MeshVertexColors", {"nVertexColors", "vertexColors"}},
        {"MeshMaterialList", {"nMaterials", "nFaceIndexes", "faceIndexes"}},
        {"Material", {"faceColor", "power", "specularColor", "emissiveColor"}},
        {"TextureFilename", {"filename"}},
        {"Frame", {}},
        {"FrameTransformMatrix", {"frameMatrix"}},
        {"MeshFace", {"nFaceVertexIndices", "faceVertexIndices"}},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        const Template* t = FindStandardTemplate(e.name);
        ASSERT_NE(t, nullptr);
        // Checked before the loop so that indexing by the expected names stays in range. For
        // Frame, whose list is empty, this is the whole check: it has no members of its own.
        ASSERT_EQ(t->members.size(), e.members.size());
        for (std::size_t i = 0; i < e.members.size(); ++i)
            EXPECT_EQ(t->members[i].name, e.members[i]);
    }
    EXPECT_EQ(FindStandardTemplate("Mesh")->id.data1, 0x3D82AB44u);
    EXPECT_EQ(FindStandardTemplate("NoSuchTemplate"), nullptr);
}

TEST(XFileParser, DeclaredTemplatesAreReadAndUndeclaredOnesSkipped) {
    // Mystery has no template, so its body is passed over by matching braces. The quoted "}" must
    // not count as a closing one, and the reference and the Inner object inside must leave no
    // children behind. Label uses Coords2d without declaring it, as that template is built in.
    const auto file = TextFile(R"(
template Label { <11111111-2222-3333-4444-555555555555>
  DWORD n; array Coords2d uv[n]; STRING text; [...] }
Mystery { 1; 2; "}"; { Label } Inner { 3.5; } }
Label named { 2; 0.5; 0.25;, 1.0; 1.0;; "hello"; Mystery { } }
Frame after { }
)");
    Document doc;
    const Error e = Parse(file, doc);
    ASSERT_FALSE(e) << e.message;
    // uv[4] is n = 2 elements of two floats each. The undeclared object inside Label is kept as a
    // skipped child, and reading resumes properly with the Frame after it.
    EXPECT_EQ(Dump(doc), "template Label\n"
                         "Mystery '' (skipped) :\n"
                         "Label 'named' n[1] uv[4] text[1] : 2 0.5 0.25 1 1 \"hello\"\n"
                         "  Mystery '' (skipped) :\n"
                         "Frame 'after' :\n");
}

TEST(XFileParser, ReferencesPointAtTheirTargets) {
    // A GUID as the first thing in an object is that object's own id. B refers to A once by name
    // and once by id, with the hex letters in the other case, and both must match.
    const auto file = TextFile(R"(
Frame A { <01020304-0506-0708-090a-0b0c0d0e0f10> }
Frame B { { A } { <01020304-0506-0708-090A-0B0C0D0E0F10> } { Missing } { C } }
Frame C { }
)");
    Document doc;
    ASSERT_FALSE(Parse(file, doc));
    const auto& refs = doc.objects[1].children;
    ASSERT_EQ(refs.size(), 4u);
    EXPECT_EQ(refs[0].target, &doc.objects[0]);
    EXPECT_EQ(refs[1].target, &doc.objects[0]);
    // An unresolved reference is not a parse error; it just has a null target. LoadMesh does
    // reject one where a material is needed, as the malformed cases below expect.
    EXPECT_EQ(refs[2].target, nullptr);
    EXPECT_EQ(refs[3].target, &doc.objects[2]); // later objects are found too
}

TEST(XFileParser, LenientSpellingsReadAsTheirStrictForms) {
    const struct {
        const char* name;
        const char* lenient;
        const char* strict;
    } cases[] = {
        {"missing separators after vectors and faces", "Mesh { 3; 0;0;0 1;0;0 0;1;0 1; 3; 0,1,2 }",
         "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3; 0,1,2;; }"},
        {"doubled separators", "Mesh { 3;; 0;0;0;;, 1;0;0;;;, 0;1;0;;;; 1;; 3;; 0,,1,,2;;; }",
         "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3; 0,1,2;; }"},
        {"commas for semicolons", "Mesh { 3, 0,0,0, 1,0,0, 0,1,0,, 1, 3, 0,1,2,, }",
         "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3; 0,1,2;; }"},
        {"empty array written as a bare ';'", "MeshMaterialList { 0; 0; ; }",
         "MeshMaterialList { 0; 0; }"},
        {"';;' after material indices", "MeshMaterialList { 1; 2; 0, 0;; }",
         "MeshMaterialList { 1; 2; 0, 0; }"},
        {"TextureFileName", "TextureFileName { \"a.bmp\"; }", "TextureFilename { \"a.bmp\"; }"},
        {"named nested objects", "Frame f { Frame g { } }", "Frame f { Frame g { } }"},
        {"comments", "// one\nFrame # two\n f { // three\n }\n# four", "Frame f { }"},
        {"no whitespace at all", "Frame f{Frame g{}Frame h{}}",
         "Frame f { Frame g { } Frame h { } }"},
        {"exponents and signs", "Vector { +1e2; -2.5E-1; .5; }", "Vector { 100; -0.25; 0.5; }"},
        {"integers where floats belong", "Vector { 1; 2; 3; }", "Vector { 1.0; 2.0; 3.0; }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both spellings are parsed and their dumps compared, so each row needs no hand-written
        // tree. A parse failure on either side is reported by DumpOf and the remaining rows still
        // run.
        EXPECT_EQ(DumpOf(TextFile(c.lenient)), DumpOf(TextFile(c.strict)));
    }
}

TEST(XFileParser, NonFiniteSpellingsBecomeNanAndInfinity) {
    Document doc;
    // These are the spellings older Microsoft C runtimes print for non-finite numbers. The digits
    // after the letters must be consumed as part of the number, or they would be read as further
    // values.
    ASSERT_FALSE(Parse(TextFile("Vector { -1.#IND00; 1.#QNAN0; -1.#INF00; }"), doc));
    const auto& v = doc.objects.at(0).values;
    ASSERT_EQ(v.size(), 3u);
    // NaN compares unequal even to itself, so isnan is used instead of EXPECT_EQ.
    EXPECT_TRUE(std::isnan(v[0].number));
    EXPECT_TRUE(std::isnan(v[1].number));
    EXPECT_TRUE(std::isinf(v[2].number) && v[2].number < 0);
}

std::string Repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

TEST(XFileParser, MalformedFilesFailCleanly) {
    // Claims 0x40000000 integers but supplies one. At four bytes each that is exactly 2^32 bytes,
    // which wraps to 0 in 32-bit arithmetic, so a size check done in 32 bits would let it pass.
    BinaryBuilder hugeList;
    hugeList.Name("Mesh").Code(10).Code(6).U32(0x40000000).U32(3);
    // The characters would start at offset 22, after the header, the code and the length. 22 +
    // 0xFFFFFFF0 wraps to 6 in 32 bits, which would look like a position inside the file.
    BinaryBuilder hugeName;
    hugeName.Code(1).U32(0xFFFFFFF0u).Code(10);
    BinaryBuilder unknownToken;
    unknownToken.Code(99);
    // The value is a whole number, yet a float token must not be accepted where a count is
    // expected.
    BinaryBuilder floatForCount;
    floatForCount.Name("Mesh").Code(10).Floats({3.0f}).Code(11);

    // Three valid vertices, shared by the mesh cases so that the part appended after them is what
    // causes the error.
    const std::string tri = "3; 0;0;0;, 1;0;0;, 0;1;0;;";
    // The expected codes tell near neighbours apart. 4000000000 fits in 32 bits and fails for lack
    // of values, while 5000000000 does not fit and is OutOfRange. Input that stops early is
    // Truncated, but a closing brace before the promised values is Malformed. 100000 x 100000 is
    // 10^10 elements, hence TooLarge. Elements of an empty template use up no input, so running
    // out of data cannot be what limits that count.
    const struct {
        const char* name;
        std::vector<std::uint8_t> file;
        ErrorCode expected;
    } cases[] = {
        {"empty file", {}, ErrorCode::BadHeader},
        {"not an X file", Bytes("xyz 0303txt 0032 Frame {}"), ErrorCode::BadHeader},
        {"unknown form", Bytes("xof 0303zip 0032"), ErrorCode::BadHeader},
        {"unknown float size", Bytes("xof 0303txt 0016"), ErrorCode::BadHeader},
        {"stray character", TextFile("Frame { @ }"), ErrorCode::Malformed},
        {"unterminated string", TextFile("TextureFilename { \"abc"), ErrorCode::Truncated},
        {"malformed GUID", TextFile("Frame { <1234> }"), ErrorCode::Malformed},
        {"object not closed", TextFile("Frame { Frame { }"), ErrorCode::Truncated},
        {"undeclared object not closed", TextFile("Thing { { x }"), ErrorCode::Truncated},
        {"count larger than the data", TextFile("Mesh { 1000; 1;2;3; }"), ErrorCode::Malformed},
        {"absurd count, little data", TextFile("Mesh { 4000000000; 1; 2; 3; }"),
         ErrorCode::Malformed},
        {"count beyond 32 bits", TextFile("Mesh { 5000000000; }"), ErrorCode::OutOfRange},
        {"negative count", TextFile("Mesh { -1; 0; }"), ErrorCode::OutOfRange},
        {"float for a count", TextFile("Mesh { 2.5; }"), ErrorCode::Malformed},
        {"string for a number", TextFile("Mesh { \"3\"; }"), ErrorCode::Malformed},
        {"number for a string", TextFile("TextureFilename { 3; }"), ErrorCode::Malformed},
        {"values after the members", TextFile("Vector { 1; 2; 3; 4; }"), ErrorCode::Malformed},
        {"reference naming nothing", TextFile("Frame { { } }"), ErrorCode::Malformed},
        {"face of two corners", TextFile("Mesh { " + tri + " 1; 2; 0, 1;; }"),
         ErrorCode::OutOfRange},
        {"face index beyond the vertices", TextFile("Mesh { " + tri + " 1; 3; 0, 1, 3;; }"),
         ErrorCode::OutOfRange},
        {"normal index beyond the normals",
         TextFile("Mesh { " + tri + " 1; 3; 0,1,2;; MeshNormals { 1; 0;0;1;; 1; 3; 0,0,1;; } }"),
         ErrorCode::OutOfRange},
        {"face normals fewer than faces",
         TextFile("Mesh { " + tri +
                  " 1; 3; 0,1,2;; MeshNormals { 1; 0;0;1;; 2; 3; 0,0,0;, "
                  "3; 0,0,0;; } }"),
         ErrorCode::OutOfRange},
        {"face normal with other corner count",
         TextFile("Mesh { " + tri + " 1; 3; 0,1,2;; MeshNormals { 1; 0;0;1;; 1; 4; 0,0,0,0;; } }"),
         ErrorCode::OutOfRange},
        {"material index beyond the materials",
         TextFile("Mesh { " + tri +
                  " 1; 3; 0,1,2;; MeshMaterialList { 1; 1; 1;; "
                  "Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; } } }"),
         ErrorCode::OutOfRange},
        {"fewer materials than declared",
         TextFile("Mesh { " + tri + " 1; 3; 0,1,2;; MeshMaterialList { 2; 1; 0;; } }"),
         ErrorCode::OutOfRange},
        {"material reference naming nothing",
         TextFile("Mesh { " + tri + " 1; 3; 0,1,2;; MeshMaterialList { 1; 1; 0;; { Nope } } }"),
         ErrorCode::Unresolved},
        {"fewer texture coordinates than vertices",
         TextFile("Mesh { " + tri + " 1; 3; 0,1,2;; MeshTextureCoords { 2; 0;0;, 1;1;; } }"),
         ErrorCode::OutOfRange},
        {"vertex colour for no vertex",
         TextFile("Mesh { " + tri + " 1; 3; 0,1,2;; MeshVertexColors { 1; 7; 1;1;1;1;;; } }"),
         ErrorCode::OutOfRange},
        {"frame matrix too short", TextFile("Frame { FrameTransformMatrix { 1; 2; 3; } }"),
         ErrorCode::Malformed},
        {"no mesh at all", TextFile("Frame { }"), ErrorCode::NoMesh},
        {"mesh without faces", TextFile("Mesh { " + tri + " 0; }"), ErrorCode::NoMesh},
        {"frames nested too deeply", TextFile(Repeat("Frame {", 200) + Repeat("}", 200)),
         ErrorCode::TooDeep},
        {"template of itself",
         TextFile("template A { <00000000-0000-0000-0000-000000000000> A a; } A { }"),
         ErrorCode::TooDeep},
        {"array of an empty template",
         TextFile("template E { } template L { DWORD n; array E e[n]; } L { 4000000000; }"),
         ErrorCode::Malformed},
        {"array sizes multiplying beyond 32 bits",
         TextFile("template T { DWORD a; DWORD b; array DWORD x[a][b]; } T { 100000; 100000; 1; }"),
         ErrorCode::TooLarge},
        {"array size naming a later member", TextFile("template T { array DWORD x[n]; DWORD n; }"),
         ErrorCode::Malformed},
        {"array size naming a float member", TextFile("template T { FLOAT n; array DWORD x[n]; }"),
         ErrorCode::Malformed},
        {"member of an undeclared type", TextFile("template T { Foo f; } T { 1; }"),
         ErrorCode::Malformed},
        {"binary list longer than the file", hugeList.bytes, ErrorCode::Truncated},
        {"binary name longer than the file", hugeName.bytes, ErrorCode::Truncated},
        {"unknown binary token", unknownToken.bytes, ErrorCode::Malformed},
        {"binary float list for a count", floatForCount.bytes, ErrorCode::Malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BuiltMesh mesh;
        // LoadMesh is used instead of Parse because many of these files are well-formed text and
        // fail only on what they mean, such as an index beyond its array or a file without a mesh.
        const Error e = LoadMesh(c.file, mesh);
        EXPECT_EQ(e.code, c.expected) << e.message;
        // Every failure must also carry a message, not just a code.
        EXPECT_FALSE(e.message.empty());
    }
}

// Every file cut short fails, whatever the cut.
TEST(XFileParser, EveryTruncationOfTheCubeFails) {
    const std::vector<std::uint8_t> text = Bytes(kCubeText);
    const std::vector<std::uint8_t> binary = ToBinary(kCubeText);
    const struct {
        const char* name;
        std::vector<std::uint8_t> file;
        // In the text form anything after the last closing brace is optional, so the limit is just
        // past that brace. 0 stands for the full size of the file and is replaced in the loop
        // below.
        std::size_t complete; // the shortest prefix that is a whole file
    } forms[] = {
        {"text", text, std::string_view(kCubeText).rfind('}') + 1},
        {"binary", binary, binary.size()},
        {"compressed", ToCompressed(binary, 200), 0},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        const std::size_t complete = form.complete ? form.complete : form.file.size();
        // Runs from the empty prefix up to one byte short of complete, so a file missing just its
        // last byte must be refused as well.
        for (std::size_t n = 0; n < complete; ++n) {
            BuiltMesh mesh;
            // The prefix is copied into a vector of its own, so the reader gets exactly n bytes
            // and not a view with the rest of the file behind it.
            const std::vector<std::uint8_t> cut(form.file.begin(), form.file.begin() + n);
            // ASSERT ends the test at the first prefix that is accepted, instead of reporting a
            // long run of them.
            ASSERT_TRUE(LoadMesh(cut, mesh)) << "prefix of " << n << " bytes was accepted";
        }
        BuiltMesh mesh;
        // The whole file has to load. Without this check, a reader that refused everything would
        // pass the loop above.
        EXPECT_FALSE(LoadMesh(form.file, mesh));
    }
}

} // namespace
} // namespace pd::xfile
