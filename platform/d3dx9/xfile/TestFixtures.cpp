// Fixture files for the X-file tests (see TestFixtures.h).
#include "platform/d3dx9/xfile/TestFixtures.h"

#include "platform/d3dx9/xfile/Writer.h"

#include <gtest/gtest.h>

namespace pd::xfile::testing {

// Supplies the cube as X text and helpers that turn text into the byte vectors the loader takes,
// or into binary and compressed files. The cube redeclares Vector, refers to one material and
// defines the other inline, so loading it exercises all three. Tests compare against its numbers,
// so a change here must be matched there. The header's extern declaration gives this const array
// external linkage.
const char kCubeText[] = R"(xof 0303txt 0032
// The standard Vector, declared again as exporters do.
template Vector {
 <3D82AB5E-62DA-11cf-AB39-0020AF71E433>
 FLOAT x;
 FLOAT y;
 FLOAT z;
}

Material Red {
  1.000000; 0.000000; 0.000000; 1.000000;;
  8.000000;
  1.000000; 1.000000; 1.000000;;
  0.000000; 0.000000; 0.000000;;
}

Frame Root {
  FrameTransformMatrix {
    1.0, 0.0, 0.0, 0.0,
    0.0, 1.0, 0.0, 0.0,
    0.0, 0.0, 1.0, 0.0,
    10.0, 20.0, 30.0, 1.0;;
  }
  Mesh Cube {
    8;
    -1.0; -1.0; -1.0;,
    -1.0;  1.0; -1.0;,
     1.0;  1.0; -1.0;,
     1.0; -1.0; -1.0;,
    -1.0; -1.0;  1.0;,
    -1.0;  1.0;  1.0;,
     1.0;  1.0;  1.0;,
     1.0; -1.0;  1.0;;
    6;
    4; 0, 1, 2, 3;,
    4; 7, 6, 5, 4;,
    4; 4, 5, 1, 0;,
    4; 3, 2, 6, 7;,
    4; 1, 5, 6, 2;,
    4; 4, 0, 3, 7;;
    MeshNormals {
      6;
      0.0; 0.0; -1.0;,
      0.0; 0.0; 1.0;,
      -1.0; 0.0; 0.0;,
      1.0; 0.0; 0.0;,
      0.0; 1.0; 0.0;,
      0.0; -1.0; 0.0;;
      6;
      4; 0, 0, 0, 0;,
      4; 1, 1, 1, 1;,
      4; 2, 2, 2, 2;,
      4; 3, 3, 3, 3;,
      4; 4, 4, 4, 4;,
      4; 5, 5, 5, 5;;
    }
    MeshTextureCoords {
      8;
      0.0; 1.0;, 0.0; 0.0;, 1.0; 0.0;, 1.0; 1.0;,
      0.25; 0.75;, 0.25; 0.25;, 0.75; 0.25;, 0.75; 0.75;;
    }
    MeshMaterialList {
      2;
      6;
      0, 0, 1, 1, 0, 1;;
      { Red }
      Material Blue {
        0.0; 0.0; 1.0; 0.5;;
        16.0;
        0.5; 0.5; 0.5;;
        0.1; 0.2; 0.3;;
        TextureFilename { "blue.png"; }
      }
    }
  }
}
)";

std::vector<std::uint8_t> Bytes(std::string_view text) {
    // Copies exactly the view's characters; a literal passed in loses its terminating zero on
    // becoming a view.
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::vector<std::uint8_t> TextFile(std::string_view body) {
    // The newline separates the header from the body, so the body must not bring a header of its
    // own.
    return Bytes(std::string("xof 0303txt 0032\n") + std::string(body));
}

std::vector<std::uint8_t> ToBinary(std::string_view text, int floatBits) {
    Document doc;
    const Error e = Parse(Bytes(text), doc);
    // Non-fatal, because a function returning a value cannot use ASSERT; a bad input marks the
    // test failed but still yields a result.
    EXPECT_FALSE(e) << e.message;
    return WriteBinary(doc, floatBits);
}

std::vector<std::uint8_t> ToCompressed(const std::vector<std::uint8_t>& file,
                                       std::size_t blockSize) {
    std::vector<std::uint8_t> out;
    // The form of the input decides the form of the output, so pass ToBinary's result to get a
    // compressed binary file.
    const Error e = Compress(file, out, blockSize);
    EXPECT_FALSE(e) << e.message;
    return out;
}

} // namespace pd::xfile::testing
