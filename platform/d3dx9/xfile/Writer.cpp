// The binary and compressed writers (see Writer.h).
#include "platform/d3dx9/xfile/Writer.h"

#include "platform/d3dx9/xfile/Lexer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace pd::xfile {
namespace {

using namespace bintok;

// Serialises a parsed document as binary tokens, and packs a finished file into compressed blocks.
// WriteBinary puts down the header, then the templates, then the top-level objects, all appended
// to one vector that the writer shares by reference. Object recurses through the children, so the
// output follows the tree in depth-first order. Compress works on file bytes and not on a
// document: it keeps the header under a new format tag, adds the total size and deflates the body
// block by block.
class BinaryWriter {
public:
    BinaryWriter(std::vector<std::uint8_t>& out, int floatBits)
        : m_out(out), m_floatBits(floatBits) {}

    void Templates(const Document& doc) {
        for (const auto& t : doc.templates) {
            Code(kTemplate);
            Name(t->name);
            Code(kOpenBrace);
            Guid(t->id);
            for (const TemplateMember& m : t->members) {
                // The array token comes before the element type and the dimensions after the name,
                // so a member x of 16 floats is written as array, float, x, [, 16, ], semicolon.
                if (!m.dims.empty())
                    Code(kArray);
                TypeName(m);
                Name(m.name);
                for (const Dimension& d : m.dims) {
                    Code(kOpenBracket);
                    if (d.member.empty()) {
                        Code(kInteger);
                        U32(d.constant);
                    } else {
                        Name(d.member);
                    }
                    Code(kCloseBracket);
                }
                Code(kSemicolon);
            }
            Code(kCloseBrace);
        }
    }

    void Object(const DataObject& obj) {
        // A reference writes only what it names, inside braces and with no template name in front.
        // The target is written where it stands in the tree, not here.
        if (obj.isReference) {
            Code(kOpenBrace);
            if (!obj.name.empty())
                Name(obj.name);
            if (obj.id)
                Guid(*obj.id);
            Code(kCloseBrace);
            return;
        }
        Name(obj.templateName);
        if (!obj.name.empty())
            Name(obj.name);
        Code(kOpenBrace);
        if (obj.id)
            Guid(*obj.id);
        // There is no increment in the header: each pass consumes either one string or a whole run
        // of numbers.
        for (std::size_t i = 0; i < obj.values.size();) {
            const ValueKind kind = obj.values[i].kind;
            if (kind == ValueKind::String) {
                Code(kString);
                const std::string& s = obj.strings[obj.values[i].string];
                U32(static_cast<std::uint32_t>(s.size()));
                Bytes(s.data(), s.size());
                Code(kSemicolon);
                Code(0); // the separator is written as 32 bits
                ++i;
                continue;
            }
            // The run holds at least the value at i, so the loop always advances. Integer,
            // Integer, Float becomes an integer list of 2 followed by a float list of 1.
            std::size_t end = i;
            while (end < obj.values.size() && obj.values[end].kind == kind)
                ++end;
            Code(kind == ValueKind::Integer ? kIntegerList : kFloatList);
            U32(static_cast<std::uint32_t>(end - i));
            for (; i < end; ++i) {
                const double v = obj.values[i].number;
                if (kind == ValueKind::Integer) {
                    // Converting a negative double straight to unsigned is undefined, so it goes
                    // through int32: -1 becomes 0xFFFFFFFF. Values from 2147483648 up do not fit
                    // int32 and convert directly.
                    U32(v < 0 ? static_cast<std::uint32_t>(static_cast<std::int32_t>(v))
                              : static_cast<std::uint32_t>(v));
                } else if (m_floatBits == 64) {
                    Bytes(&v, 8);
                } else {
                    const float f = static_cast<float>(v);
                    Bytes(&f, 4);
                }
            }
        }
        // Children follow all the leaf values, whatever their place among them was in the source
        // file.
        for (const DataObject& child : obj.children)
            Object(child);
        Code(kCloseBrace);
    }

private:
    void Bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        m_out.insert(m_out.end(), b, b + n);
    }
    // Tokens are 16 bits wide, low byte first.
    void Code(std::uint16_t c) {
        m_out.push_back(static_cast<std::uint8_t>(c));
        m_out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    // Copies the value as it lies in memory, so its byte order is the host's, little-endian on
    // x86.
    void U32(std::uint32_t v) { Bytes(&v, 4); }
    void Name(std::string_view s) {
        Code(kName);
        U32(static_cast<std::uint32_t>(s.size()));
        Bytes(s.data(), s.size());
    }
    // The method hides the type of the same name inside this class, hence the qualified parameter
    // type.
    void Guid(const xfile::Guid& g) {
        Code(kGuid);
        Bytes(&g.data1, 4);
        Bytes(&g.data2, 2);
        Bytes(&g.data3, 2);
        Bytes(g.data4, 8);
    }
    void TypeName(const TemplateMember& m) {
        switch (m.primitive) {
        case Primitive::Word:
            return Code(kWord);
        case Primitive::Dword:
            return Code(kDword);
        case Primitive::Float:
            return Code(kFloat);
        case Primitive::Double:
            return Code(kDouble);
        case Primitive::Char:
            return Code(kChar);
        case Primitive::Uchar:
        case Primitive::Byte:
            // Both keywords share one token, so the binary form does not keep which of them the
            // template used.
            return Code(kUchar);
        case Primitive::Sword:
            return Code(kSword);
        case Primitive::Sdword:
            return Code(kSdword);
        case Primitive::String:
            return Code(kLpstr);
        case Primitive::Struct:
            return Name(m.typeName);
        }
    }

    std::vector<std::uint8_t>& m_out;
    int m_floatBits;
};

} // namespace

std::vector<std::uint8_t> WriteBinary(const Document& doc, int floatBits) {
    // Any float size other than 64 is treated as 32, here and in the writer, so that the header
    // and the data agree.
    const char* header = floatBits == 64 ? "xof 0303bin 0064" : "xof 0303bin 0032";
    std::vector<std::uint8_t> out(header, header + kHeaderSize);
    BinaryWriter writer(out, floatBits == 64 ? 64 : 32);
    writer.Templates(doc);
    for (const DataObject& obj : doc.objects)
        writer.Object(obj);
    return out;
}

Error Compress(std::span<const std::uint8_t> file, std::vector<std::uint8_t>& out,
               std::size_t blockSize) {
    // The input must not be a view of out, which is emptied before the file is read. The checks
    // that follow fail with out still empty; a deflate failure later leaves partial data in it.
    out.clear();
    Header header;
    if (Error e = ReadHeader(file, header))
        return e;
    if (header.format != Format::Text && header.format != Format::Binary)
        return Error{ErrorCode::BadHeader, 8, "file is compressed already"};
    // A block size of 0 becomes 1, which keeps the loop below advancing. The upper limit keeps the
    // block sizes within their 16-bit fields.
    blockSize = std::clamp<std::size_t>(blockSize, 1, 32768);
    if (file.size() > 0xFFFFFFFFu)
        return Error{ErrorCode::TooLarge, 0, "file too large to compress"};

    out.assign(file.begin(), file.begin() + kHeaderSize);
    // Only the format tag at bytes 8 to 11 changes; the version and float size around it stay.
    std::memcpy(out.data() + 8, header.format == Format::Text ? "tzip" : "bzip", 4);
    // The size counts the uncompressed file with its header. It has 32 bits, hence the limit
    // checked above.
    const auto total = static_cast<std::uint32_t>(file.size());
    const auto* t = reinterpret_cast<const std::uint8_t*>(&total);
    out.insert(out.end(), t, t + 4);

    z_stream zs{};
    // Negative window bits select raw deflate, with no zlib header or checksum around the data.
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        return Error{ErrorCode::TooLarge, 0, "deflate unavailable"};
    const std::span<const std::uint8_t> body = file.subspan(kHeaderSize);
    // Sized for the worst case of a full block, so a single Z_FINISH call can complete each one.
    std::vector<std::uint8_t> packed(deflateBound(&zs, static_cast<uLong>(blockSize)));
    Error result;
    for (std::size_t pos = 0; pos < body.size(); pos += blockSize) {
        const std::size_t plain = std::min(blockSize, body.size() - pos);
        // For a body of 40000 bytes and full blocks, the second block starts at 32768, holds 7232
        // bytes and has 32768 bytes of history.
        const std::size_t history = std::min<std::size_t>(pos, 32768);
        // The reset makes every block a stream of its own and drops the window, so the history
        // must be supplied again, after the reset and before deflate.
        deflateReset(&zs);
        if (history > 0)
            deflateSetDictionary(&zs, body.data() + pos - history, static_cast<uInt>(history));
        zs.next_in = const_cast<Bytef*>(body.data() + pos);
        zs.avail_in = static_cast<uInt>(plain);
        zs.next_out = packed.data();
        zs.avail_out = static_cast<uInt>(packed.size());
        if (deflate(&zs, Z_FINISH) != Z_STREAM_END) {
            result = Error{ErrorCode::TooLarge, pos, "deflate failed"};
            break;
        }
        // 100 deflated bytes give a size of 102: the field counts the signature, while the insert
        // below takes it off again.
        const std::size_t size = packed.size() - zs.avail_out + 2; // with the "CK" signature
        const std::uint8_t head[6] = {static_cast<std::uint8_t>(plain),
                                      static_cast<std::uint8_t>(plain >> 8),
                                      static_cast<std::uint8_t>(size),
                                      static_cast<std::uint8_t>(size >> 8),
                                      'C',
                                      'K'};
        out.insert(out.end(), head, head + 6);
        out.insert(out.end(), packed.data(), packed.data() + (size - 2));
    }
    // Failures inside the loop break and do not return, so that the zlib state is released here.
    deflateEnd(&zs);
    return result;
}

} // namespace pd::xfile
