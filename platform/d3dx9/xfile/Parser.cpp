// The X-file parser: template declarations, then data objects read member by member as their
// template says. Separators are optional wherever the template already fixes what comes next,
// which is what makes the lenient spellings of real exporters (missing, doubled or swapped `;`
// and `,`, bare `;` for an empty array) readable. Every count is checked against the data as it
// is consumed: nothing is reserved from a count, so a short file fails before it can make the
// reader allocate what the file does not hold.
#include "platform/d3dx9/xfile/Lexer.h"

#include <cmath>
#include <cstring>
#include <algorithm>
#include <map>

namespace pd::xfile {

// Lookup tries this last, after exact names and after the file's own templates compared without
// regard to case.
const Template* FindStandardTemplateNoCase(std::string_view name);

namespace {

// ParseObject calls itself for each nested object, so this bounds the call stack. Top-level
// objects have depth 1, which lets 128 levels through and fails the next.
constexpr int kMaxObjectDepth = 128;
// Bounds the recursion of ReadStruct. Member types are looked up while data is read, so a template
// that has itself as a member type can be declared, and this limit is what ends the descent.
constexpr int kMaxTypeDepth = 16;

// Folds just the ASCII letters A to Z, by adding 32, so the result does not depend on the locale.
// Other bytes must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

// On failure `out` keeps its old value, and ParseTemplateMember then treats the name as that of
// another template.
bool PrimitiveFromName(std::string_view name, Primitive& out) {
    static constexpr struct {
        const char* name;
        Primitive primitive;
    } kTable[] = {
        {"WORD", Primitive::Word},      {"DWORD", Primitive::Dword},
        {"FLOAT", Primitive::Float},    {"DOUBLE", Primitive::Double},
        {"CHAR", Primitive::Char},      {"UCHAR", Primitive::Uchar},
        {"BYTE", Primitive::Byte},      {"SWORD", Primitive::Sword},
        {"SDWORD", Primitive::Sdword},  {"STRING", Primitive::String},
        {"LPSTR", Primitive::String},   {"CSTRING", Primitive::String},
        {"UNICODE", Primitive::String},
    };
    for (const auto& entry : kTable) {
        if (EqualsNoCase(name, entry.name)) {
            out = entry.primitive;
            return true;
        }
    }
    return false;
}

// Tells which primitives may give the size of an array; ResolveDimension asks it. Strings and
// structs are ruled out along with floats.
bool IsIntegerPrimitive(Primitive p) {
    return p != Primitive::Float && p != Primitive::Double && p != Primitive::String &&
           p != Primitive::Struct;
}

// Reads with one token of look-ahead: m_tok is the next token not yet consumed. A parsing method
// starts with m_tok on its first token and, on success, leaves it on the token after its last. A
// false return means m_error is set, and the caller has to return at once, since m_tok can no
// longer be relied on. Both constructor arguments are held by reference and must outlive the
// parser.
class Parser {
public:
    Parser(Lexer& lexer, Document& doc) : m_lexer(lexer), m_doc(doc) {}

    // Goes through the top level until the End token. An empty Error means success; on failure the
    // objects read so far, including the unfinished one, remain in the document.
    Error Run() {
        if (!Advance())
            return m_error;
        while (m_tok.kind != TokenKind::End) {
            bool ok = true;
            if (IsSeparator()) {
                ok = Advance();
            } else if (m_tok.kind == TokenKind::Name && m_tok.text == "template") {
                ok = ParseTemplate();
            } else if (m_tok.kind == TokenKind::Name) {
                // The object is created in place and filled through a reference. This holds
                // because ParseObject appends to the object's own children and not to
                // m_doc.objects, so the vector does not reallocate meanwhile.
                m_doc.objects.emplace_back();
                ok = ParseObject(m_doc.objects.back(), 1);
            } else if (m_tok.kind == TokenKind::OpenBrace) {
                DataObject ignored; // a reference outside every object refers to nothing
                ok = ParseReference(ignored);
            } else {
                ok = Fail(ErrorCode::Malformed, "expected a template or a data object");
            }
            if (!ok)
                return m_error;
        }
        return {};
    }

private:
    // ---- tokens ----

    bool Advance() { return m_lexer.Next(m_tok, m_error); }

    bool IsSeparator() const {
        return m_tok.kind == TokenKind::Semicolon || m_tok.kind == TokenKind::Comma;
    }

    bool SkipSeparators() {
        while (IsSeparator()) {
            if (!Advance())
                return false;
        }
        return true;
    }

    // Running into the end of the data while something else was expected means the file is cut
    // short, so Malformed turns into Truncated there; other codes pass unchanged. It returns false
    // so that callers can report and leave in one statement.
    bool Fail(ErrorCode code, const char* message) {
        if (m_tok.kind == TokenKind::End && code == ErrorCode::Malformed)
            code = ErrorCode::Truncated;
        m_error = MakeError(code, m_tok.offset, message);
        return false;
    }

    // Consumes the token when it matches, so afterwards m_tok is already the one behind it.
    bool Expect(TokenKind kind, const char* message) {
        if (m_tok.kind != kind)
            return Fail(ErrorCode::Malformed, message);
        return Advance();
    }

    // ---- templates ----

    const Template* Lookup(std::string_view name) const {
        // The order decides which template wins: a declaration in the file overrides the standard
        // template of the same name, and exact spelling is tried before a match without regard to
        // case. A name declared twice finds the later declaration, because ParseTemplate
        // overwrites the map entry.
        if (auto it = m_declared.find(name); it != m_declared.end())
            return it->second;
        if (const Template* t = FindStandardTemplate(name))
            return t;
        // Scans in order of declaration, so among templates that differ just in case the first one
        // is taken.
        for (const auto& t : m_doc.templates) {
            if (EqualsNoCase(t->name, name))
                return t.get();
        }
        return FindStandardTemplateNoCase(name);
    }

    // template Name { <guid> members [restrictions] }
    bool ParseTemplate() {
        if (!Advance())
            return false;
        // Held locally until the closing brace has been read, so a template that fails halfway
        // does not reach the document.
        auto t = std::make_unique<Template>();
        if (m_tok.kind != TokenKind::Name)
            return Fail(ErrorCode::Malformed, "template without a name");
        t->name = std::string(m_tok.text);
        if (!Advance() || !Expect(TokenKind::OpenBrace, "expected '{' after the template name"))
            return false;
        if (m_tok.kind == TokenKind::Guid) {
            t->id = m_tok.guid;
            if (!Advance())
                return false;
        }
        for (;;) {
            if (!SkipSeparators())
                return false;
            if (m_tok.kind == TokenKind::CloseBrace)
                break;
            // A restriction list is accepted between members as well as after the last one.
            if (m_tok.kind == TokenKind::OpenBracket) {
                if (!SkipRestrictions())
                    return false;
                continue;
            }
            if (m_tok.kind != TokenKind::Name)
                return Fail(ErrorCode::Malformed, "expected a template member");
            if (!ParseTemplateMember(*t))
                return false;
        }
        if (!Advance())
            return false;
        // The raw pointer stays valid as m_doc.templates grows, because moving a unique_ptr leaves
        // the Template where it is. The entry is made before the move, which empties t. A
        // redeclared name changes this map, but the earlier template stays in the document, so
        // objects already typed with it keep a valid pointer.
        m_declared[t->name] = t.get();
        m_doc.templates.push_back(std::move(t));
        return true;
    }

    // [ ... ] or [ Name <guid>, ... ]: which children a template admits. Children are read
    // whatever the restriction says, so the list is only stepped over.
    bool SkipRestrictions() {
        if (!Advance())
            return false;
        while (m_tok.kind != TokenKind::CloseBracket) {
            // A brace, a second opening bracket or the end means that the closing bracket is
            // absent. Stopping here keeps the loop from swallowing the rest of the template and
            // the data after it.
            if (m_tok.kind == TokenKind::End || m_tok.kind == TokenKind::OpenBracket ||
                m_tok.kind == TokenKind::OpenBrace || m_tok.kind == TokenKind::CloseBrace)
                return Fail(ErrorCode::Malformed, "unterminated template restriction");
            if (!Advance())
                return false;
        }
        return Advance();
    }

    // Type name ;  |  array Type name [dim]... ;
    bool ParseTemplateMember(Template& t) {
        // Stops after the name or the last size; the `;` behind it is left to SkipSeparators in
        // ParseTemplate.
        TemplateMember m;
        const bool isArray = EqualsNoCase(m_tok.text, "array");
        if (isArray && !Advance())
            return false;
        if (m_tok.kind != TokenKind::Name)
            return Fail(ErrorCode::Malformed, "expected a member type");
        m.typeName = std::string(m_tok.text);
        if (!PrimitiveFromName(m.typeName, m.primitive)) {
            if (EqualsNoCase(m.typeName, "VOID") || EqualsNoCase(m.typeName, "array"))
                return Fail(ErrorCode::Malformed, "member of no type");
            // An unknown type name is taken for a template and not checked yet. ReadStruct looks
            // it up when data arrives, so a template may name one that is declared further down,
            // as long as that comes before the data.
            m.primitive = Primitive::Struct;
        }
        if (!Advance())
            return false;
        if (m_tok.kind != TokenKind::Name)
            return Fail(ErrorCode::Malformed, "expected a member name");
        m.name = std::string(m_tok.text);
        if (!Advance())
            return false;
        while (isArray && m_tok.kind == TokenKind::OpenBracket) {
            if (!Advance())
                return false;
            Dimension d;
            if (m_tok.kind == TokenKind::Integer) {
                // The range is tested before the cast, since converting a double that does not fit
                // the integer type is undefined behaviour.
                if (!(m_tok.number >= 0 && m_tok.number <= 4294967295.0))
                    return Fail(ErrorCode::OutOfRange, "array size out of range");
                d.constant = static_cast<std::uint32_t>(m_tok.number);
            } else if (m_tok.kind == TokenKind::Name) {
                d.member = std::string(m_tok.text);
                // Resolved now, while t holds just the members before this one, so a size cannot
                // refer to its own array or to a later member.
                if (!ResolveDimension(t, d))
                    return false;
            } else {
                return Fail(ErrorCode::Malformed, "expected an array size");
            }
            if (!Advance() || !Expect(TokenKind::CloseBracket, "expected ']'"))
                return false;
            m.dims.push_back(std::move(d));
        }
        if (isArray && m.dims.empty())
            return Fail(ErrorCode::Malformed, "array member without a size");
        t.members.push_back(std::move(m));
        return true;
    }

    // A size names an earlier integer scalar of the same template.
    bool ResolveDimension(const Template& t, Dimension& d) {
        // A member is appended to t after it has been parsed completely, so finding the name here
        // guarantees that its value will be read before the array. The stored index later selects
        // the entry of `first` in ReadStruct.
        for (std::size_t i = 0; i < t.members.size(); ++i) {
            const TemplateMember& earlier = t.members[i];
            if (earlier.name == d.member) {
                // The size must be a scalar because ReadStruct takes it from the single value at
                // the member's first position.
                if (!earlier.dims.empty() || !IsIntegerPrimitive(earlier.primitive))
                    return Fail(ErrorCode::Malformed, "array size names a non-integer member");
                d.memberIndex = static_cast<std::uint32_t>(i);
                return true;
            }
        }
        return Fail(ErrorCode::Malformed, "array size names no earlier member");
    }

    // ---- data objects ----

    // TemplateName [name] { [<guid>] members children }
    bool ParseObject(DataObject& obj, int depth) {
        if (depth > kMaxObjectDepth)
            return Fail(ErrorCode::TooDeep, "data objects nested too deeply");
        obj.offset = m_tok.offset;
        obj.templateName = std::string(m_tok.text);
        if (!Advance())
            return false;
        if (m_tok.kind == TokenKind::Name) {
            obj.name = std::string(m_tok.text);
            if (!Advance())
                return false;
        }
        if (!Expect(TokenKind::OpenBrace, "expected '{' to open a data object"))
            return false;
        if (m_tok.kind == TokenKind::Guid) {
            obj.id = m_tok.guid;
            if (!Advance())
                return false;
        }
        // Looked up at this point of the file, so a template declared after the object does not
        // count. An object of unknown type keeps its name and GUID but gets no members and no
        // children.
        const Template* t = Lookup(obj.templateName);
        if (t == nullptr)
            return SkipObjectBody();
        obj.type = t;
        // Replaces the file's spelling by the template's own, so an object written as `mesh` and
        // matched to a template `Mesh` is stored as `Mesh`.
        obj.templateName = t->name;
        if (!ReadStruct(*t, obj, 0, true))
            return false;
        // The rest of a binary list belongs to the parser and not to the object. If it were left
        // standing, the next object would take its first numbers from it.
        if (m_listLeft != 0)
            return Fail(ErrorCode::Malformed, "number list runs past the end of the object");
        // The members are complete, so what follows up to the closing brace is children: nested
        // objects and references in file order, with stray separators stepped over.
        for (;;) {
            switch (m_tok.kind) {
            case TokenKind::Comma:
            case TokenKind::Semicolon:
                if (!Advance())
                    return false;
                break;
            case TokenKind::CloseBrace:
                return Advance();
            case TokenKind::OpenBrace:
                obj.children.emplace_back();
                if (!ParseReference(obj.children.back()))
                    return false;
                break;
            case TokenKind::Name:
                // Without this check the keyword would be taken for the template name of a child
                // object.
                if (m_tok.text == "template")
                    return Fail(ErrorCode::Malformed, "template declared inside a data object");
                obj.children.emplace_back();
                if (!ParseObject(obj.children.back(), depth + 1))
                    return false;
                break;
            default:
                return Fail(ErrorCode::Malformed, "unexpected data after the object's members");
            }
        }
    }

    // { [name] [<guid>] }
    bool ParseReference(DataObject& ref) {
        // Entered with m_tok on the opening brace, whose position becomes the offset. The target
        // is filled in later by ResolveReferences, as it may stand further down in the file.
        ref.isReference = true;
        ref.offset = m_tok.offset;
        if (!Advance())
            return false;
        if (m_tok.kind == TokenKind::Name) {
            ref.name = std::string(m_tok.text);
            if (!Advance())
                return false;
        }
        if (m_tok.kind == TokenKind::Guid) {
            ref.id = m_tok.guid;
            if (!Advance())
                return false;
        }
        if (!SkipSeparators())
            return false;
        // ResolveReferences dereferences the id of a reference without a name, so one of the two
        // has to be present.
        if (ref.name.empty() && !ref.id)
            return Fail(ErrorCode::Malformed, "reference names nothing");
        return Expect(TokenKind::CloseBrace, "expected '}' to close a reference");
    }

    // The contents of an object whose template is not known: stepped over up to its brace.
    bool SkipObjectBody() {
        // Starts at 1 because ParseObject has consumed the opening brace. A nested `{ }` raises
        // the count to 2 and brings it back to 1, and the brace that makes it 0 is the object's
        // own. Counting instead of recursing means no nesting limit is needed here.
        std::size_t depth = 1;
        for (;;) {
            if (m_tok.kind == TokenKind::End)
                return Fail(ErrorCode::Truncated, "data object not closed");
            if (m_tok.kind == TokenKind::OpenBrace)
                ++depth;
            else if (m_tok.kind == TokenKind::CloseBrace && --depth == 0)
                return Advance();
            if (!Advance())
                return false;
        }
    }

    // Reads one instance of `t` into obj.values; at the top level also records the members.
    bool ReadStruct(const Template& t, DataObject& obj, int typeDepth, bool topLevel) {
        if (typeDepth > kMaxTypeDepth)
            return Fail(ErrorCode::TooDeep, "template types nested too deeply");
        // Arrays of structs may run through here once per element, so up to 16 member positions
        // live on the stack; a larger template pays for a heap allocation.
        constexpr std::size_t kSmall = 16;
        std::uint32_t smallFirst[kSmall];
        std::vector<std::uint32_t> largeFirst;
        std::uint32_t* first = smallFirst;
        if (t.members.size() > kSmall) {
            largeFirst.resize(t.members.size());
            first = largeFirst.data();
        }
        for (std::size_t i = 0; i < t.members.size(); ++i) {
            const TemplateMember& m = t.members[i];
            // Kept as an index and not as a pointer, since obj.values reallocates while it grows.
            first[i] = static_cast<std::uint32_t>(obj.values.size());
            // The element count is the product of the dimensions: [2][3] gives 6, no dimension
            // gives 1, and a size of 0 reads nothing.
            std::uint64_t count = 1;
            for (const Dimension& d : m.dims) {
                std::uint64_t size = d.constant;
                if (!d.member.empty()) {
                    // The size is a value read moments ago in this same struct: if the earlier
                    // member held 8, an array sized by it reads 8 elements.
                    const double v = obj.values[first[d.memberIndex]].number;
                    if (!(v >= 0 && v <= 4294967295.0))
                        return Fail(ErrorCode::OutOfRange, "negative or huge array size");
                    size = static_cast<std::uint64_t>(v);
                }
                // Both factors are below 2^32, so the product fits in 64 bits. Checking after each
                // dimension keeps that true for the next multiplication; a check after the loop
                // could see a product that has already wrapped.
                count *= size;
                if (count > 0xFFFFFFFFu)
                    return Fail(ErrorCode::TooLarge, "array larger than any file");
            }
            const Template* sub = nullptr;
            if (m.primitive == Primitive::Struct) {
                sub = Lookup(m.typeName);
                if (sub == nullptr)
                    return Fail(ErrorCode::Malformed, "member of an undeclared template type");
            }
            const std::vector<Primitive>* flat = sub != nullptr ? FlatLeaves(*sub) : nullptr;
            for (std::uint64_t k = 0; k < count; ++k) {
                const std::size_t before = obj.values.size();
                if (flat != nullptr) {
                    for (Primitive leaf : *flat) {
                        if (!ReadLeaf(leaf, obj))
                            return false;
                    }
                } else if (sub != nullptr ? !ReadStruct(*sub, obj, typeDepth + 1, false)
                                          : !ReadLeaf(m.primitive, obj)) {
                    return false;
                }
                // An element that holds no values would let a count spin without reading data.
                if (obj.values.size() == before && count > 1)
                    return Fail(ErrorCode::Malformed, "array of a template without members");
            }
            // Nested structs leave no entry of their own, since their values are flattened into
            // the outer member: an array of 8 structs of three floats becomes one member with 24
            // values.
            if (topLevel) {
                obj.members.push_back(Member{
                    m.name, first[i], static_cast<std::uint32_t>(obj.values.size()) - first[i]});
            }
        }
        return true;
    }

    // The leaves of a template made of scalar primitives only (Vector, Coords2d, ColorRGBA...),
    // which its arrays read without the general recursion; null for any other template.
    const std::vector<Primitive>* FlatLeaves(const Template& t) {
        // Cached by the template's address, so the member list is examined once and not again for
        // each array of that type.
        auto [it, added] = m_flat.try_emplace(&t);
        if (added) {
            bool flat = true;
            for (const TemplateMember& m : t.members)
                flat = flat && m.dims.empty() && m.primitive != Primitive::Struct;
            // A template that is not flat is cached as the single entry Struct. The marker cannot
            // be confused with real leaves, because a flat list contains no Struct. A template
            // without members counts as flat with an empty list, which ReadStruct then catches for
            // counts above 1.
            if (flat) {
                for (const TemplateMember& m : t.members)
                    it->second.push_back(m.primitive);
            } else {
                it->second.push_back(Primitive::Struct);
            }
        }
        const std::vector<Primitive>& leaves = it->second;
        return !leaves.empty() && leaves[0] == Primitive::Struct ? nullptr : &leaves;
    }

    // Appends exactly one Value on success. A string goes into obj.strings and the Value holds its
    // index there; a number is stored in the Value itself.
    bool ReadLeaf(Primitive p, DataObject& obj) {
        Value v;
        if (p == Primitive::String) {
            // Numbers left in a list come before m_tok in the file, so taking the string now would
            // read out of order.
            if (m_listLeft != 0)
                return Fail(ErrorCode::Malformed, "number where a string belongs");
            if (!SkipSeparators())
                return false;
            if (m_tok.kind != TokenKind::String)
                return Fail(ErrorCode::Malformed, "expected a string");
            v.kind = ValueKind::String;
            v.string = static_cast<std::uint32_t>(obj.strings.size());
            obj.strings.emplace_back(m_tok.text);
            obj.values.push_back(v);
            return Advance();
        }
        const bool wantFloat = p == Primitive::Float || p == Primitive::Double;
        // Taking the number first leaves m_listLeft at what is still to come. A list of 100 leaves
        // 99, and the reserve below asks for the present size plus 99 plus 1 for this value.
        // Doubling the capacity as a minimum avoids a reallocation for each of many short lists.
        if (!ReadNumber(wantFloat, v.number))
            return false;
        // A binary list's values are backed by its bytes, so room for them can be made at once.
        if (m_listLeft > obj.values.capacity() - obj.values.size())
            obj.values.reserve(
                std::max(obj.values.size() + m_listLeft + 1, obj.values.capacity() * 2));
        if (wantFloat) {
            v.kind = ValueKind::Float;
        } else {
            // One range serves all integer primitives, from the lowest signed to the highest
            // unsigned 32-bit value, so both -1 and 4294967295 are accepted.
            if (!(v.number >= -2147483648.0 && v.number <= 4294967295.0))
                return Fail(ErrorCode::OutOfRange, "integer out of range");
            v.kind = ValueKind::Integer;
        }
        obj.values.push_back(v);
        return true;
    }

    // Loops until a number turns up: separators are skipped in whatever number they come, and a
    // list token is loaded and then served by the next turn. An integer is accepted where a float
    // belongs, but not the other way round.
    bool ReadNumber(bool wantFloat, double& out) {
        for (;;) {
            // Checked before m_tok, which already stands on the token behind the list.
            if (m_listLeft != 0)
                return TakeFromList(wantFloat, out);
            switch (m_tok.kind) {
            case TokenKind::Comma:
            case TokenKind::Semicolon:
                if (!Advance())
                    return false;
                continue;
            case TokenKind::Integer:
                out = m_tok.number;
                return Advance();
            case TokenKind::Float:
                if (!wantFloat)
                    return Fail(ErrorCode::Malformed, "float where an integer belongs");
                out = m_tok.number;
                return Advance();
            case TokenKind::IntegerList:
            case TokenKind::FloatList:
                // Advance overwrites m_tok, so pointer, count and kind are copied out first. An
                // empty list leaves m_listLeft at 0, and the loop simply goes on to the next
                // token.
                m_list = m_tok.list;
                m_listLeft = m_tok.count;
                m_listIsFloat = m_tok.kind == TokenKind::FloatList;
                if (!Advance())
                    return false;
                continue;
            default:
                return Fail(ErrorCode::Malformed, "expected a number");
            }
        }
    }

    // Takes one number and moves on by its width. The position lives in the parser, so one list
    // can fill several members in a row, such as a count followed by the array it sizes.
    bool TakeFromList(bool wantFloat, double& out) {
        if (m_listIsFloat) {
            if (!wantFloat)
                return Fail(ErrorCode::Malformed, "float where an integer belongs");
            // The width comes from the file header through the document. memcpy is used because
            // the numbers may lie at unaligned addresses.
            if (m_doc.floatBits == 64) {
                double d;
                std::memcpy(&d, m_list, 8);
                out = d;
                m_list += 8;
            } else {
                float f;
                std::memcpy(&f, m_list, 4);
                out = f;
                m_list += 4;
            }
        } else {
            // List integers are read as unsigned, so four bytes of 0xFF give 4294967295 and not
            // -1.
            std::uint32_t u;
            std::memcpy(&u, m_list, 4);
            out = u;
            m_list += 4;
        }
        --m_listLeft;
        return true;
    }

    Lexer& m_lexer;
    Document& m_doc;
    Token m_tok;
    Error m_error;
    // Points into m_doc.templates, which owns the templates. The transparent comparison lets
    // Lookup search with a string_view without building a string.
    std::map<std::string, const Template*, std::less<>> m_declared;
    std::map<const Template*, std::vector<Primitive>> m_flat;
    // The binary list values are being taken from.
    const std::uint8_t* m_list = nullptr;
    // While this is not zero, the list comes before m_tok in reading order; ReadNumber, ReadLeaf
    // and ParseObject all check it for that reason.
    std::uint32_t m_listLeft = 0;
    bool m_listIsFloat = false;
};

// Points every reference at the first object of that name (or, for a bare GUID, that id).
void ResolveReferences(Document& doc) {
    // The keys view the names inside the objects and the other containers hold pointers to
    // objects, so the tree must not change while this runs. Parse calls it after parsing has
    // finished, which also lets a reference name an object further down.
    std::map<std::string_view, const DataObject*> byName;
    std::vector<const DataObject*> withId;
    std::vector<DataObject*> references;
    std::vector<DataObject*> stack;
    // Pushed in reverse so that they pop in file order: with objects A and B, B goes in first and
    // A comes out first. Children are pushed the same way, so an object is visited before its
    // children and these before its next sibling.
    for (auto it = doc.objects.rbegin(); it != doc.objects.rend(); ++it)
        stack.push_back(&*it);
    while (!stack.empty()) {
        DataObject* obj = stack.back();
        stack.pop_back();
        if (obj->isReference) {
            references.push_back(obj);
            continue;
        }
        // emplace leaves an existing entry alone, so together with the visiting order the first
        // object of a name wins.
        if (!obj->name.empty())
            byName.emplace(obj->name, obj);
        if (obj->id)
            withId.push_back(obj);
        for (auto it = obj->children.rbegin(); it != obj->children.rend(); ++it)
            stack.push_back(&*it);
    }
    for (DataObject* ref : references) {
        // A name takes precedence: if a reference has both and the name is not found, its GUID is
        // not tried. An unmatched reference is no error and keeps its target unset.
        if (!ref->name.empty()) {
            if (auto it = byName.find(ref->name); it != byName.end())
                ref->target = it->second;
        } else {
            for (const DataObject* candidate : withId) {
                if (*candidate->id == *ref->id) {
                    ref->target = candidate;
                    break;
                }
            }
        }
    }
}

} // namespace

// Compares names exactly, including case, and gives the first match, or null if there is none, as
// for an object of unknown type. The pointer refers into `members` and lasts until that vector
// changes.
const Member* DataObject::FindMember(std::string_view memberName) const {
    for (const Member& m : members) {
        if (m.name == memberName)
            return &m;
    }
    return nullptr;
}

// Runs the stages in a fixed order, each depending on the one before: header, decompression,
// tokens and objects, references. An Error that tests true is a failure and ends the work. `out`
// is cleared at the start, so after a failure it holds no old data but possibly a part of the new,
// with references unresolved.
Error Parse(std::span<const std::uint8_t> file, Document& out) {
    out = Document{};
    Header header;
    if (Error e = ReadHeader(file, header))
        return e;
    out.format = header.format;
    // Has to be set before the parser runs, since TakeFromList reads the float width from the
    // document.
    out.floatBits = header.floatBits;

    // subspan is undefined beyond the end of the data, so this depends on ReadHeader having failed
    // for a file shorter than the header.
    std::span<const std::uint8_t> body = file.subspan(kHeaderSize);
    // Declared outside the branch because `body` and the lexer go on viewing these bytes until
    // parsing is done.
    std::vector<std::uint8_t> inflated;
    const bool compressed =
        header.format == Format::TextCompressed || header.format == Format::BinaryCompressed;
    if (compressed) {
        if (Error e = Decompress(body, inflated))
            return e;
        body = inflated;
    }
    const bool text = header.format == Format::Text || header.format == Format::TextCompressed;
    std::unique_ptr<Lexer> lexer = text ? MakeTextLexer(body, kHeaderSize)
                                        : MakeBinaryLexer(body, kHeaderSize, header.floatBits);
    // The parser is a temporary, so its lookup maps vanish after Run, while the templates that the
    // objects point to are owned by `out`.
    if (Error e = Parser(*lexer, out).Run())
        return e;
    ResolveReferences(out);
    return {};
}

} // namespace pd::xfile
