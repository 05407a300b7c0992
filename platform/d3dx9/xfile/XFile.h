// The X-file reader: turns a DirectX .x file in any of its forms (text, binary, and their
// compressed variants; 32- or 64-bit floats) into a generic tree of data objects. Every object is
// read member by member as its template declares, using the standard templates and those the file
// declares itself; objects of undeclared templates are kept as empty nodes and their contents
// skipped. Nothing here knows about Direct3D: the mesh builder and the D3DX layer sit on top.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pd::xfile {

enum class ErrorCode {
    None,
    BadHeader,    // not an X file, or a form or float size we do not know
    Truncated,    // the data ends inside a token, an object or a compressed block
    Malformed,    // a token or value where the grammar or the template allows none
    OutOfRange,   // a count or index outside what the data allows
    Unresolved,   // a reference that names no object where one is required
    TooDeep,      // nesting beyond the reader's limits
    TooLarge,     // the file asks for more than the reader is willing to build
    NoMesh,       // the file is well formed but holds no mesh with faces
    FileNotFound, // the name opens no file (the empty name included)
    ReadFailed,   // the file opened but could not be read whole
};

struct Error {
    ErrorCode code = ErrorCode::None;
    std::size_t offset = 0; // byte offset into the (decompressed) file where the fault was seen
    std::string message;

    explicit operator bool() const { return code != ErrorCode::None; }
};

struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::uint8_t data4[8] = {};

    friend bool operator==(const Guid&, const Guid&) = default;
};

enum class Format { Text, Binary, TextCompressed, BinaryCompressed };

enum class Primitive {
    Word,
    Dword,
    Float,
    Double,
    Char,
    Uchar,
    Byte,
    Sword,
    Sdword,
    String,
    Struct, // a member whose type is another template
};

// One array dimension: a constant, or the name of an earlier integer member of the same template.
struct Dimension {
    std::uint32_t constant = 0;
    std::string member;            // empty for a constant dimension
    std::uint32_t memberIndex = 0; // index of `member` in the template's member list
};

struct TemplateMember {
    std::string name;
    std::string typeName; // the keyword or template name as declared
    Primitive primitive = Primitive::Dword;
    std::vector<Dimension> dims; // empty for a scalar member
};

struct Template {
    std::string name;
    Guid id;
    std::vector<TemplateMember> members;
};

enum class ValueKind : std::uint8_t { Integer, Float, String };

// One leaf value. Integers and floats both live in `number` (a double holds every 32-bit
// integer exactly); a string value indexes DataObject::strings.
struct Value {
    ValueKind kind = ValueKind::Integer;
    std::uint32_t string = 0;
    double number = 0.0;
};

// A top-level member of an object: the run of leaf values it occupies, flattened in template
// order (an array of structs holds each element's leaves in turn).
struct Member {
    std::string_view name; // points into the object's Template, which outlives the Document
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

struct DataObject {
    std::string templateName; // canonical name of the template when known, else as written
    std::string name;         // empty for an unnamed object
    std::optional<Guid> id;
    const Template* type = nullptr; // null: undeclared template, contents skipped
    std::vector<Member> members;
    std::vector<Value> values;
    std::vector<std::string> strings;
    std::vector<DataObject> children; // nested objects and references in file order
    std::size_t offset = 0;           // where the object starts in the (decompressed) file

    // A reference child ("{ name }" or "{ <guid> }"): `name`/`id` are the target's, and `target`
    // is the object they name, or null when nothing in the file matches.
    bool isReference = false;
    const DataObject* target = nullptr;

    const Member* FindMember(std::string_view memberName) const;
    // The object itself, or what a reference points to (null for an unresolved reference).
    const DataObject* Resolved() const { return isReference ? target : this; }
};

// The parsed file. Not copyable: references point into the tree.
class Document {
public:
    Document() = default;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    Document(Document&&) = default;
    Document& operator=(Document&&) = default;

    Format format = Format::Text;
    int floatBits = 32;
    std::vector<std::unique_ptr<Template>> templates; // declared by the file, in file order
    std::vector<DataObject> objects;                  // top-level data objects, in file order
};

// Parses a whole file. On failure `out` is left in an unspecified but destructible state.
Error Parse(std::span<const std::uint8_t> file, Document& out);

// Reads a whole file by its host path. A path with backslashes that opens nothing is tried once
// more with them read as '/'. FileNotFound when no regular file opens under the name.
Error ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& out);

// The built-in declaration of a standard template (Mesh, Frame, Material, ...), or null.
const Template* FindStandardTemplate(std::string_view name);

} // namespace pd::xfile
