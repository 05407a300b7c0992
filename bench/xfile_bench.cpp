// X-file loading speed: a generated mesh of 50,000 triangles (a 125 x 200 grid of quads, with
// normals, texture coordinates and two materials, laid out as exporters write it) read from the
// text form, the binary form and the compressed binary form; both the parse alone and the whole
// load to a merged triangle mesh.
#include "platform/d3dx9/xfile/MeshBuild.h"
#include "platform/d3dx9/xfile/Writer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

using namespace pd::xfile;

// Together these give 125 * 200 * 2 = 50,000 triangles. The generator and the check in Load both
// use them, so they change together.
constexpr int kColumns = 125;
constexpr int kRows = 200;

// Writes the sections in sequence and closes each list by the rule of the text form: a comma after
// each element, a semicolon after the last. A wrong mark or count would make the parse fail.
std::vector<std::uint8_t> GridText() {
    std::string s = "xof 0303txt 0032\nFrame Grid {\n FrameTransformMatrix { 1.000000,0.000000,"
                    "0.000000,0.000000,0.000000,1.000000,0.000000,0.000000,0.000000,0.000000,"
                    "1.000000,0.000000,0.000000,0.000000,0.000000,1.000000;; }\n Mesh GridMesh {\n";
    // snprintf cuts off a line that does not fit instead of overrunning the buffer, so a longer
    // format must still stay under 160 characters or the text is damaged.
    char line[160];
    const int vertices = (kColumns + 1) * (kRows + 1);
    const int faces = kColumns * kRows * 2;
    s.append(std::to_string(vertices)).append(";\n");
    for (int y = 0; y <= kRows; ++y) {
        for (int x = 0; x <= kColumns; ++x) {
            const double h = std::sin(x * 0.1) * std::cos(y * 0.07);
            std::snprintf(line, sizeof line, "  %f;%f;%f;%c\n", x * 0.5, h, y * 0.5,
                          (y == kRows && x == kColumns) ? ';' : ',');
            s += line;
        }
    }
    // Vertices are numbered row by row with one more than the columns in each row: (2, 1) is 126 +
    // 2 = 128.
    auto vertex = [](int x, int y) { return y * (kColumns + 1) + x; };
    // Built apart from the rest because it is written twice, as the mesh's faces and as the
    // normals' faces. Both can share it since there is one normal for each vertex.
    std::string faceList = std::to_string(faces);
    faceList += ";\n";
    for (int y = 0; y < kRows; ++y) {
        for (int x = 0; x < kColumns; ++x) {
            const bool last = y == kRows - 1 && x == kColumns - 1;
            // Splits a cell along one diagonal; the first cell gives 0,126,127 and 0,127,1. Only
            // the second triangle of the last cell can end the list.
            std::snprintf(line, sizeof line, "  3;%d,%d,%d;,\n  3;%d,%d,%d;%c\n", vertex(x, y),
                          vertex(x, y + 1), vertex(x + 1, y + 1), vertex(x, y),
                          vertex(x + 1, y + 1), vertex(x + 1, y), last ? ';' : ',');
            faceList += line;
        }
    }
    s += faceList;
    s.append("  MeshNormals {\n").append(std::to_string(vertices)).append(";\n");
    for (int i = 0; i < vertices; ++i) {
        std::snprintf(line, sizeof line, "  0.000000;1.000000;0.000000;%c\n",
                      i + 1 == vertices ? ';' : ',');
        s += line;
    }
    s.append(faceList).append("  }\n  MeshTextureCoords {\n");
    s.append(std::to_string(vertices)).append(";\n");
    for (int y = 0; y <= kRows; ++y) {
        for (int x = 0; x <= kColumns; ++x) {
            std::snprintf(line, sizeof line, "  %f;%f;%c\n", x / double(kColumns),
                          y / double(kRows), (y == kRows && x == kColumns) ? ';' : ',');
            s += line;
        }
    }
    s.append("  }\n  MeshMaterialList {\n2;\n").append(std::to_string(faces)).append(";\n");
    // One index for each face: every seventh, beginning with face 0, takes the second material, so
    // the two are interleaved and a load has to sort faces by material if it groups them.
    for (int f = 0; f < faces; ++f)
        s.append(f % 7 == 0 ? "1" : "0").append(f + 1 == faces ? ";;\n" : ",\n");
    s += "   Material { 1.0;1.0;1.0;1.0;; 8.0; 1.0;1.0;1.0;; 0.0;0.0;0.0;; "
         "TextureFilename { \"grid.png\"; } }\n"
         "   Material { 0.5;0.5;0.5;0.5;; 8.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;; }\n"
         "  }\n }\n}\n";
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

// Built on the first call and kept for later ones. The benchmarks fetch it as an argument, before
// the timed loop starts, so generation is not measured.
const std::vector<std::uint8_t>& Text() {
    static const std::vector<std::uint8_t> text = GridText();
    return text;
}

// Derived from the parsed text, so both forms hold the same objects and their times can be
// compared.
const std::vector<std::uint8_t>& Binary() {
    static const std::vector<std::uint8_t> binary = [] {
        Document doc;
        if (Error e = Parse(Text(), doc))
            std::fprintf(stderr, "generated grid does not parse: %s\n", e.message.c_str());
        return WriteBinary(doc);
    }();
    return binary;
}

const std::vector<std::uint8_t>& Compressed() {
    static const std::vector<std::uint8_t> packed = [] {
        std::vector<std::uint8_t> out;
        (void)Compress(Binary(), out);
        return out;
    }();
    return packed;
}

// Shares its name with the library's Parse called inside; the argument types tell the two apart.
void Parse(benchmark::State& state, const std::vector<std::uint8_t>& file) {
    for (auto _ : state) {
        // A new document each time, so nothing is appended to an earlier result. Its destruction
        // falls within the timed loop.
        Document doc;
        if (Error e = Parse(file, doc)) {
            state.SkipWithError(e.message.c_str());
            return;
        }
        benchmark::DoNotOptimize(doc.objects.data());
    }
    // The rate refers to the size of the form being read, so compare forms by time: a smaller file
    // can show a lower rate and still load sooner.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
    state.counters["bytes"] = static_cast<double>(file.size());
}

void Load(benchmark::State& state, const std::vector<std::uint8_t>& file) {
    for (auto _ : state) {
        BuiltMesh mesh;
        if (Error e = LoadMesh(file, mesh)) {
            state.SkipWithError(e.message.c_str());
            return;
        }
        // Guards against timing a load that reports success but has lost or added triangles.
        if (mesh.FaceCount() != kColumns * kRows * 2) {
            state.SkipWithError("wrong triangle count");
            return;
        }
        benchmark::DoNotOptimize(mesh.indices.data());
    }
}

void BM_ParseText(benchmark::State& state) {
    Parse(state, Text());
}
void BM_ParseBinary(benchmark::State& state) {
    Parse(state, Binary());
}
// Includes the unpacking, so the gap to BM_ParseBinary is the cost of decompression.
void BM_ParseCompressedBinary(benchmark::State& state) {
    Parse(state, Compressed());
}
void BM_LoadMeshText(benchmark::State& state) {
    Load(state, Text());
}
void BM_LoadMeshBinary(benchmark::State& state) {
    Load(state, Binary());
}

BENCHMARK(BM_ParseText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseCompressedBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadMeshText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadMeshBinary)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
