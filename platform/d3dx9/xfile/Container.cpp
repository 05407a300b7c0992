// The outer layer of an X file: the 16-byte header, and the compressed forms' block stream.
// A compressed body is a 32-bit total size followed by blocks, each a 16-bit uncompressed size,
// a 16-bit compressed size and "CK" plus raw deflate data. Every block continues the history of
// the one before, so each is inflated with the previous output as its dictionary.
#include "platform/d3dx9/xfile/Lexer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace pd::xfile {
namespace {

// The largest body we inflate; a file claiming more is rejected rather than built.
constexpr std::size_t kMaxInflated = std::size_t{256} << 20;
constexpr std::size_t kWindow = 32768;

bool IsDigits(const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return false;
    }
    return true;
}

class Inflater {
public:
    Inflater() { m_ok = inflateInit2(&m_stream, -MAX_WBITS) == Z_OK; }
    ~Inflater() {
        if (m_ok)
            inflateEnd(&m_stream);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Inflates one complete deflate stream from `in` into exactly `out`, with `history` as the
    // window it refers back into. Returns the number of input bytes consumed, or -1.
    long Block(std::span<const std::uint8_t> in, std::span<const std::uint8_t> history,
               std::span<std::uint8_t> out) {
        if (!m_ok || inflateReset(&m_stream) != Z_OK)
            return -1;
        if (!history.empty() && inflateSetDictionary(&m_stream, history.data(),
                                                     static_cast<uInt>(history.size())) != Z_OK)
            return -1;
        m_stream.next_in = const_cast<Bytef*>(in.data());
        m_stream.avail_in = static_cast<uInt>(in.size());
        m_stream.next_out = out.data();
        m_stream.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&m_stream, Z_FINISH);
        if (rc != Z_STREAM_END || m_stream.avail_out != 0)
            return -1;
        return static_cast<long>(in.size() - m_stream.avail_in);
    }

private:
    z_stream m_stream{};
    bool m_ok = false;
};

} // namespace

Error ReadHeader(std::span<const std::uint8_t> file, Header& header) {
    if (file.size() < kHeaderSize)
        return MakeError(ErrorCode::BadHeader, 0, "file shorter than the X-file header");
    const std::uint8_t* h = file.data();
    if (std::memcmp(h, "xof ", 4) != 0 || !IsDigits(h + 4, 4))
        return MakeError(ErrorCode::BadHeader, 0, "not an X file");
    const std::string_view form(reinterpret_cast<const char*>(h + 8), 4);
    if (form == "txt ")
        header.format = Format::Text;
    else if (form == "bin ")
        header.format = Format::Binary;
    else if (form == "tzip")
        header.format = Format::TextCompressed;
    else if (form == "bzip")
        header.format = Format::BinaryCompressed;
    else
        return MakeError(ErrorCode::BadHeader, 8, "unknown X-file form");
    const std::string_view bits(reinterpret_cast<const char*>(h + 12), 4);
    if (bits == "0032")
        header.floatBits = 32;
    else if (bits == "0064")
        header.floatBits = 64;
    else
        return MakeError(ErrorCode::BadHeader, 12, "unknown float size");
    return {};
}

Error Decompress(std::span<const std::uint8_t> body, std::vector<std::uint8_t>& out) {
    out.clear();
    if (body.size() < 4)
        return MakeError(ErrorCode::Truncated, kHeaderSize, "compressed size missing");
    std::uint32_t total = 0;
    std::memcpy(&total, body.data(), 4);
    // The total counts the 16 header bytes; a writer that leaves them out is accepted too.
    if (total > kMaxInflated)
        return MakeError(ErrorCode::TooLarge, kHeaderSize, "compressed file too large");

    Inflater inflater;
    std::size_t pos = 4;
    while (pos < body.size()) {
        const std::size_t at = kHeaderSize + pos;
        if (body.size() - pos < 6)
            return MakeError(ErrorCode::Truncated, at, "compressed block header cut short");
        const std::size_t plain = body[pos] | (body[pos + 1] << 8);
        const std::size_t packed = body[pos + 2] | (body[pos + 3] << 8);
        if (body[pos + 4] != 'C' || body[pos + 5] != 'K')
            return MakeError(ErrorCode::Malformed, at, "compressed block without signature");
        if (out.size() + plain > total)
            return MakeError(ErrorCode::TooLarge, at, "blocks exceed the compressed file's size");
        const std::size_t dataStart = pos + 6;
        const std::size_t available = std::min(packed, body.size() - dataStart);
        const std::size_t historyBytes = std::min(out.size(), kWindow);
        const std::size_t base = out.size();
        out.resize(base + plain);
        const long used = inflater.Block(
            body.subspan(dataStart, available),
            std::span<const std::uint8_t>(out.data() + base - historyBytes, historyBytes),
            std::span<std::uint8_t>(out.data() + base, plain));
        if (used < 0)
            return MakeError(ErrorCode::Malformed, at, "compressed block does not inflate");
        // The packed size counts the signature; a writer that leaves it out is accepted too.
        const auto consumed = static_cast<std::size_t>(used);
        if (consumed + 2 == packed)
            pos = pos + 4 + packed;
        else if (consumed == packed)
            pos = pos + 6 + packed;
        else
            return MakeError(ErrorCode::Malformed, at, "compressed block size disagrees");
    }
    if (out.size() + kHeaderSize != total && out.size() != total)
        return MakeError(ErrorCode::Truncated, body.size() + kHeaderSize,
                         "compressed data shorter or longer than its stated size");
    return {};
}

} // namespace pd::xfile
