#!/usr/bin/env python3
"""Writes the demo's meshes and texture: InBox.x, star.x and star.png.

The files are committed; run this only to change them (python3, standard library only):
    python3 media/generate_media.py media/

InBox.x is a box seen from inside: every face is wound clockwise as seen from the box's
centre and its normal points inwards, so from outside the near walls are culled and the far
walls, the floor and (from below) the ceiling show. The floor is a checkerboard of two
materials; the walls and the ceiling have one material each. star.x is a five-pointed star
cut like a gem on both sides (60 triangles, a vertex per corner so the recomputed normals
stay flat), mapped flat onto star.png.
"""

import math
import os
import struct
import sys
import zlib

BOX_HALF = 1.05   # the effect maps particle space [0, 1] onto [-BOX_HALF, BOX_HALF]
FLOOR_TILES = 8

STAR_OUTER = 0.11
STAR_INNER = 0.045
STAR_DEPTH = 0.045
STAR_SHOULDER = 0.5


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def normalise(a):
    length = math.sqrt(dot(a, a))
    return (a[0] / length, a[1] / length, a[2] / length)


class MeshWriter:
    """Collects triangles with a vertex per corner and writes them as a text X-file mesh."""

    def __init__(self):
        self.positions = []
        self.normals = []
        self.uvs = []
        self.faces = []
        self.face_materials = []

    def triangle(self, a, b, c, facing, material, uv=lambda p: (0.0, 0.0)):
        # Clockwise as seen from the side `facing` points to: D3DX's face normal, the cross
        # product of the first two edges, then points that way.
        if dot(cross(sub(b, a), sub(c, a)), facing) < 0:
            b, c = c, b
        normal = normalise(facing)
        base = len(self.positions)
        for p in (a, b, c):
            self.positions.append(p)
            self.normals.append(normal)
            self.uvs.append(uv(p))
        self.faces.append((base, base + 1, base + 2))
        self.face_materials.append(material)

    def quad(self, a, b, c, d, facing, material, uv=lambda p: (0.0, 0.0)):
        self.triangle(a, b, c, facing, material, uv)
        self.triangle(a, c, d, facing, material, uv)

    def text(self, name, materials):
        out = ["xof 0303txt 0032", ""]
        out.append("Mesh %s {" % name)

        def vector_list(items, fmt):
            lines = []
            for i, item in enumerate(items):
                end = ";" if i == len(items) - 1 else ","
                lines.append("  " + fmt(item) + end)
            return lines

        def v3(p):
            return "%.6f;%.6f;%.6f;" % p

        def tri(f):
            return "3;%d,%d,%d;" % f

        out.append("  %d;" % len(self.positions))
        out += vector_list(self.positions, v3)
        out.append("  %d;" % len(self.faces))
        out += vector_list(self.faces, tri)
        out.append("")
        out.append("  MeshNormals {")
        out.append("  %d;" % len(self.normals))
        out += vector_list(self.normals, v3)
        out.append("  %d;" % len(self.faces))
        out += vector_list(self.faces, tri)
        out.append("  }")
        out.append("")
        out.append("  MeshTextureCoords {")
        out.append("  %d;" % len(self.uvs))
        out += vector_list(self.uvs, lambda t: "%.6f;%.6f;" % t)
        out.append("  }")
        out.append("")
        out.append("  MeshMaterialList {")
        out.append("  %d;" % len(materials))
        out.append("  %d;" % len(self.face_materials))
        out.append("  " + ",".join(str(m) for m in self.face_materials) + ";")
        for m in materials:
            out.append("")
            out.append("  Material %s {" % m["name"])
            out.append("   %.3f;%.3f;%.3f;%.3f;;" % m["diffuse"])
            out.append("   %.1f;" % m["power"])
            out.append("   %.3f;%.3f;%.3f;;" % m["specular"])
            out.append("   %.3f;%.3f;%.3f;;" % m["emissive"])
            if m.get("texture"):
                out.append('   TextureFilename { "%s"; }' % m["texture"])
            out.append("  }")
        out.append("  }")
        out.append("}")
        return "\n".join(out) + "\n"


def material(name, rgb, emissive_share, texture=None):
    return {
        "name": name,
        "diffuse": (rgb[0], rgb[1], rgb[2], 1.0),
        "power": 0.0,
        "specular": (0.0, 0.0, 0.0),
        # A share of the colour glows by itself, so walls the light does not reach still read.
        "emissive": tuple(c * emissive_share for c in rgb),
        "texture": texture,
    }


def box():
    h = BOX_HALF
    mesh = MeshWriter()
    # Floor: a checkerboard, facing up.
    step = 2 * h / FLOOR_TILES
    for i in range(FLOOR_TILES):
        for j in range(FLOOR_TILES):
            x0, z0 = -h + i * step, -h + j * step
            x1, z1 = x0 + step, z0 + step
            mesh.quad((x0, -h, z0), (x1, -h, z0), (x1, -h, z1), (x0, -h, z1),
                      (0, 1, 0), (i + j) % 2)
    # Ceiling, facing down.
    mesh.quad((-h, h, -h), (h, h, -h), (h, h, h), (-h, h, h), (0, -1, 0), 2)
    # Walls at x = -h and x = +h, facing the centre.
    for x, facing in ((-h, (1, 0, 0)), (h, (-1, 0, 0))):
        mesh.quad((x, -h, -h), (x, h, -h), (x, h, h), (x, -h, h), facing, 3)
    # Walls at z = -h and z = +h, facing the centre.
    for z, facing in ((-h, (0, 0, 1)), (h, (0, 0, -1))):
        mesh.quad((-h, -h, z), (h, -h, z), (h, h, z), (-h, h, z), facing, 4)
    materials = [
        material("FloorLight", (0.86, 0.80, 0.66), 0.10),
        material("FloorDark", (0.52, 0.40, 0.30), 0.10),
        material("Ceiling", (0.90, 0.90, 0.86), 0.25),
        material("SideWall", (0.38, 0.62, 0.66), 0.30),
        material("BackWall", (0.78, 0.54, 0.46), 0.12),
    ]
    return mesh.text("InBox", materials)


def star():
    mesh = MeshWriter()
    rim = []
    for k in range(10):
        angle = math.pi / 2 + k * math.pi / 5
        r = STAR_OUTER if k % 2 == 0 else STAR_INNER
        rim.append((r * math.cos(angle), r * math.sin(angle), 0.0))

    def uv(p):
        return (0.5 + p[0] / (2 * STAR_OUTER), 0.5 - p[1] / (2 * STAR_OUTER))

    for side in (-1.0, 1.0):
        # Cut like a gem: an apex, a raised shoulder ring and the outline at z = 0.
        apex = (0.0, 0.0, side * STAR_DEPTH)
        shoulder = [(p[0] * STAR_SHOULDER, p[1] * STAR_SHOULDER, side * STAR_DEPTH * 0.6)
                    for p in rim]
        for k in range(10):
            j = (k + 1) % 10
            for a, b, c in ((apex, shoulder[k], shoulder[j]), (shoulder[k], rim[k], rim[j]),
                            (shoulder[k], rim[j], shoulder[j])):
                # Every face of a side looks towards that side.
                n = cross(sub(b, a), sub(c, a))
                if n[2] * side < 0:
                    n = (-n[0], -n[1], -n[2])
                mesh.triangle(a, b, c, n, 0, uv)
    materials = [material("StarGold", (1.0, 1.0, 1.0), 0.0, "star.png")]
    return mesh.text("Star", materials)


def png(width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def star_texel(x, y, size=64):
    # Pale gold at the centre, deep amber at the tips, with fine rays along the points.
    u = (x + 0.5) / size * 2 - 1
    v = (y + 0.5) / size * 2 - 1
    r = min(math.sqrt(u * u + v * v), 1.0)
    angle = math.atan2(-v, u) - math.pi / 2
    rays = 0.5 + 0.5 * math.cos(angle * 5)
    t = r * (0.85 + 0.15 * rays)
    centre = (255, 246, 200)
    edge = (232, 140, 32)
    return bytes(int(centre[i] + (edge[i] - centre[i]) * t) for i in range(3))


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(folder, "InBox.x"), "w") as f:
        f.write(box())
    with open(os.path.join(folder, "star.x"), "w") as f:
        f.write(star())
    with open(os.path.join(folder, "star.png"), "wb") as f:
        f.write(png(64, 64, star_texel))


if __name__ == "__main__":
    main()
