// D3DX math routines: row vectors, left-handed conventions, outputs that may alias inputs
// (every routine computes into a local first).
#include "platform/d3dx9/D3DX9Math.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Implements the D3DX matrix operators, the colour packing and the flat functions for vectors,
// matrices, quaternions and planes. A point is a row written to the left of a matrix, so
// translation sits in the fourth row and the left factor of a product acts first. Matrix products
// go through one helper that returns by value, and the inverse is built from signed minors divided
// by the determinant. Functions with an out parameter return it so that calls can nest, except
// that the inverse returns null for a matrix it cannot invert. No state is kept between calls.
D3DXMATRIX Product(const D3DMATRIX& a, const D3DMATRIX& b) {
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] +
                        a.m[i][3] * b.m[3][j];
        }
    }
    return r;
}

// Holds exact ones and zeros, which D3DXMatrixIsIdentity relies on when it compares against this
// without a tolerance.
D3DXMATRIX IdentityMatrix() {
    return D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
}

// The 3x3 minor of m without row r and column c, as a determinant.
float Minor(const D3DMATRIX& m, int r, int c) {
    // Filled row by row with the kept elements. k moves on only for a kept one, so with r and c in
    // 0..3 it ends at 9 and a[0] to a[2] are the first remaining row.
    float a[9];
    int k = 0;
    for (int i = 0; i < 4; ++i) {
        if (i == r) {
            continue;
        }
        for (int j = 0; j < 4; ++j) {
            if (j != c) {
                a[k++] = m.m[i][j];
            }
        }
    }
    // Expansion along the first kept row. For diag(2, 3, 4, 1) without row 0 and column 0 the rest
    // is diag(3, 4, 1), giving 3 * (4 * 1 - 0) = 12.
    return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
           a[2] * (a[3] * a[7] - a[4] * a[6]);
}

} // namespace

// ---- Classes -----------------------------------------------------------------------------------

D3DXMATRIX::D3DXMATRIX(const float* f) {
    // f must point at 16 floats in row order. The copy relies on the sixteen elements lying next
    // to each other from _11 on.
    std::memcpy(&_11, f, sizeof(float) * 16);
}

// Arguments come row by row, so the thirteenth to fifteenth are the translation.
D3DXMATRIX::D3DXMATRIX(float f11, float f12, float f13, float f14, float f21, float f22, float f23,
                       float f24, float f31, float f32, float f33, float f34, float f41, float f42,
                       float f43, float f44) {
    _11 = f11;
    _12 = f12;
    _13 = f13;
    _14 = f14;
    _21 = f21;
    _22 = f22;
    _23 = f23;
    _24 = f24;
    _31 = f31;
    _32 = f32;
    _33 = f33;
    _34 = f34;
    _41 = f41;
    _42 = f42;
    _43 = f43;
    _44 = f44;
}

// The product is complete before it is assigned, so m *= m squares the matrix. This matrix stays
// the left factor, the transform applied first.
D3DXMATRIX& D3DXMATRIX::operator*=(const D3DXMATRIX& o) {
    *this = Product(*this, o);
    return *this;
}

D3DXMATRIX& D3DXMATRIX::operator+=(const D3DXMATRIX& o) {
    // Walks the matrix as a flat array from _11, which needs the four rows to be contiguous and
    // without padding. The other elementwise operators do the same.
    for (int i = 0; i < 16; ++i) {
        (&_11)[i] += (&o._11)[i];
    }
    return *this;
}

D3DXMATRIX& D3DXMATRIX::operator-=(const D3DXMATRIX& o) {
    for (int i = 0; i < 16; ++i) {
        (&_11)[i] -= (&o._11)[i];
    }
    return *this;
}

D3DXMATRIX& D3DXMATRIX::operator*=(float f) {
    for (int i = 0; i < 16; ++i) {
        (&_11)[i] *= f;
    }
    return *this;
}

D3DXMATRIX& D3DXMATRIX::operator/=(float f) {
    // One division and sixteen multiplications, so the last bit can differ from dividing each
    // element. A zero f turns nonzero elements into infinities and zero elements into NaN.
    const float inv = 1.0f / f;
    return *this *= inv;
}

D3DXMATRIX D3DXMATRIX::operator-() const {
    return *this * -1.0f;
}
D3DXMATRIX D3DXMATRIX::operator*(const D3DXMATRIX& o) const {
    return Product(*this, o);
}
D3DXMATRIX D3DXMATRIX::operator+(const D3DXMATRIX& o) const {
    // Works on a copy, which leaves this matrix unchanged and keeps the arithmetic in the compound
    // operator.
    D3DXMATRIX r = *this;
    return r += o;
}
D3DXMATRIX D3DXMATRIX::operator-(const D3DXMATRIX& o) const {
    D3DXMATRIX r = *this;
    return r -= o;
}
D3DXMATRIX D3DXMATRIX::operator*(float f) const {
    D3DXMATRIX r = *this;
    return r *= f;
}
D3DXMATRIX D3DXMATRIX::operator/(float f) const {
    D3DXMATRIX r = *this;
    return r /= f;
}
// Exact comparison: a NaN element makes a matrix unequal even to itself, while 0 and -0 count as
// equal. Computed matrices usually need a tolerance instead.
bool D3DXMATRIX::operator==(const D3DXMATRIX& o) const {
    for (int i = 0; i < 16; ++i) {
        if ((&_11)[i] != (&o._11)[i]) {
            return false;
        }
    }
    return true;
}

// Unpacks alpha, red, green and blue from the high byte down, mapping 0..255 to 0..1. 0x80FF4000
// gives a = 128/255, r = 1, g = 64/255 and b = 0.
D3DXCOLOR::D3DXCOLOR(DWORD argb)
    : r(static_cast<float>((argb >> 16) & 0xff) / 255.0f),
      g(static_cast<float>((argb >> 8) & 0xff) / 255.0f),
      b(static_cast<float>(argb & 0xff) / 255.0f),
      a(static_cast<float>((argb >> 24) & 0xff) / 255.0f) {}

// Packs into the layout the DWORD constructor reads. Channels may lie outside 0..1 after
// arithmetic, so they are clamped here and not earlier.
D3DXCOLOR::operator DWORD() const {
    auto channel = [](float v) {
        // The negated test also catches NaN, for which v > 0 is false. Converting NaN to an
        // integer would be undefined.
        if (!(v > 0.0f)) {
            return DWORD{0};
        }
        if (v >= 1.0f) {
            return DWORD{255};
        }
        // The added half makes the truncating cast round to nearest: 0.5 becomes 127.5 + 0.5 =
        // 128. Without it, a DWORD could come back one lower after a round trip.
        return static_cast<DWORD>(v * 255.0f + 0.5f);
    };
    return (channel(a) << 24) | (channel(r) << 16) | (channel(g) << 8) | channel(b);
}

// ---- Vectors -----------------------------------------------------------------------------------

float WINAPI D3DXVec2Length(const D3DXVECTOR2* v) {
    return std::sqrt(v->x * v->x + v->y * v->y);
}

float WINAPI D3DXVec2Dot(const D3DXVECTOR2* a, const D3DXVECTOR2* b) {
    return a->x * b->x + a->y * b->y;
}

D3DXVECTOR2* WINAPI D3DXVec2Normalize(D3DXVECTOR2* out, const D3DXVECTOR2* v) {
    // The length test below gives the zero vector for zero length instead of dividing by it. A NaN
    // length fails the test too, as does a vector so short that its squares underflow to 0.
    const float len = D3DXVec2Length(v);
    *out = len > 0.0f ? D3DXVECTOR2(v->x / len, v->y / len) : D3DXVECTOR2(0.0f, 0.0f);
    return out;
}

// Leaves out the square root, which is enough for comparing lengths with each other or with a
// squared limit.
float WINAPI D3DXVec3LengthSq(const D3DXVECTOR3* v) {
    return v->x * v->x + v->y * v->y + v->z * v->z;
}

float WINAPI D3DXVec3Length(const D3DXVECTOR3* v) {
    return std::sqrt(D3DXVec3LengthSq(v));
}

float WINAPI D3DXVec3Dot(const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
    return a->x * b->x + a->y * b->y + a->z * b->z;
}

// The order of a and b sets the sign: (1, 0, 0) with (0, 1, 0) gives (0, 0, 1), and swapped it
// gives (0, 0, -1). Parallel inputs give zero.
D3DXVECTOR3* WINAPI D3DXVec3Cross(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
    *out = D3DXVECTOR3(a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z,
                       a->x * b->y - a->y * b->x);
    return out;
}

D3DXVECTOR3* WINAPI D3DXVec3Add(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
    *out = *a + *b;
    return out;
}

D3DXVECTOR3* WINAPI D3DXVec3Subtract(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
    *out = *a - *b;
    return out;
}

D3DXVECTOR3* WINAPI D3DXVec3Scale(D3DXVECTOR3* out, const D3DXVECTOR3* v, float s) {
    *out = *v * s;
    return out;
}

// s is not clamped, so values outside 0..1 extrapolate. s = 0 gives a, while s = 1 gives b only up
// to rounding, because b - a is rounded first.
D3DXVECTOR3* WINAPI D3DXVec3Lerp(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b,
                                 float s) {
    *out = *a + (*b - *a) * s;
    return out;
}

// Works per component, so the result can be a mix of both: (1, 5, 0) and (2, 3, 0) give (1, 3, 0).
// With D3DXVec3Maximize this grows a bounding box.
D3DXVECTOR3* WINAPI D3DXVec3Minimize(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
    *out = D3DXVECTOR3(std::min(a->x, b->x), std::min(a->y, b->y), std::min(a->z, b->z));
    return out;
}

D3DXVECTOR3* WINAPI D3DXVec3Maximize(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
    *out = D3DXVECTOR3(std::max(a->x, b->x), std::max(a->y, b->y), std::max(a->z, b->z));
    return out;
}

D3DXVECTOR3* WINAPI D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v) {
    const float len = D3DXVec3Length(v);
    *out = len > 0.0f ? *v / len : D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    return out;
}

// Takes v as (x, y, z, 1), so the fourth row is added whole. w is returned undivided: (3, 4, 0)
// moved by (10, 20, 30) gives (13, 24, 30, 1).
D3DXVECTOR4* WINAPI D3DXVec3Transform(D3DXVECTOR4* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
    const float x = v->x, y = v->y, z = v->z;
    *out = D3DXVECTOR4(x * m->_11 + y * m->_21 + z * m->_31 + m->_41,
                       x * m->_12 + y * m->_22 + z * m->_32 + m->_42,
                       x * m->_13 + y * m->_23 + z * m->_33 + m->_43,
                       x * m->_14 + y * m->_24 + z * m->_34 + m->_44);
    return out;
}

// Brings the point back to w = 1. Affine matrices already give w = 1, but perspective ones put the
// view depth there. The point must not map to w = 0, where the division gives infinities or NaN.
D3DXVECTOR3* WINAPI D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v,
                                           const D3DXMATRIX* m) {
    D3DXVECTOR4 h;
    D3DXVec3Transform(&h, v, m);
    *out = D3DXVECTOR3(h.x / h.w, h.y / h.w, h.z / h.w);
    return out;
}

// Uses the upper 3x3 only, as if w were 0, so translation drops out. The result is not
// renormalised, and under uneven scaling surface normals need the inverse transpose as m.
D3DXVECTOR3* WINAPI D3DXVec3TransformNormal(D3DXVECTOR3* out, const D3DXVECTOR3* v,
                                            const D3DXMATRIX* m) {
    const float x = v->x, y = v->y, z = v->z;
    *out = D3DXVECTOR3(x * m->_11 + y * m->_21 + z * m->_31, x * m->_12 + y * m->_22 + z * m->_32,
                       x * m->_13 + y * m->_23 + z * m->_33);
    return out;
}

float WINAPI D3DXVec4Dot(const D3DXVECTOR4* a, const D3DXVECTOR4* b) {
    return a->x * b->x + a->y * b->y + a->z * b->z + a->w * b->w;
}

float WINAPI D3DXVec4Length(const D3DXVECTOR4* v) {
    return std::sqrt(D3DXVec4Dot(v, v));
}

// Divides all four components by the four-component length. This is not the divide by w: (0, 0, 0,
// 2) becomes (0, 0, 0, 1).
D3DXVECTOR4* WINAPI D3DXVec4Normalize(D3DXVECTOR4* out, const D3DXVECTOR4* v) {
    const float len = D3DXVec4Length(v);
    *out = len > 0.0f ? *v / len : D3DXVECTOR4(0.0f, 0.0f, 0.0f, 0.0f);
    return out;
}

// The fourth row is weighted by v's own w, so w = 1 moves a point and w = 0 leaves a direction
// unmoved.
D3DXVECTOR4* WINAPI D3DXVec4Transform(D3DXVECTOR4* out, const D3DXVECTOR4* v, const D3DXMATRIX* m) {
    const float x = v->x, y = v->y, z = v->z, w = v->w;
    *out = D3DXVECTOR4(x * m->_11 + y * m->_21 + z * m->_31 + w * m->_41,
                       x * m->_12 + y * m->_22 + z * m->_32 + w * m->_42,
                       x * m->_13 + y * m->_23 + z * m->_33 + w * m->_43,
                       x * m->_14 + y * m->_24 + z * m->_34 + w * m->_44);
    return out;
}

// ---- Matrices ----------------------------------------------------------------------------------

D3DXMATRIX* WINAPI D3DXMatrixIdentity(D3DXMATRIX* out) {
    *out = IdentityMatrix();
    return out;
}

// True for an exact identity only; a matrix times its computed inverse can miss it by rounding.
BOOL WINAPI D3DXMatrixIsIdentity(const D3DXMATRIX* m) {
    return *m == IdentityMatrix() ? TRUE : FALSE;
}

D3DXMATRIX* WINAPI D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b) {
    *out = Product(*a, *b);
    return out;
}

D3DXMATRIX* WINAPI D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m) {
    // Filled apart from out, because with out equal to m an in-place copy would overwrite elements
    // before their mirror images were read.
    D3DXMATRIX t;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            t.m[i][j] = m->m[j][i];
        }
    }
    *out = t;
    return out;
}

D3DXMATRIX* WINAPI D3DXMatrixMultiplyTranspose(D3DXMATRIX* out, const D3DXMATRIX* a,
                                               const D3DXMATRIX* b) {
    // Transposes the finished product, the layout that column-vector code expects.
    const D3DXMATRIX p = Product(*a, *b);
    return D3DXMatrixTranspose(out, &p);
}

float WINAPI D3DXMatrixDeterminant(const D3DXMATRIX* m) {
    float det = 0.0f;
    // Expands along row 0 with signs +, -, +, -. For a matrix with diagonal 2, 3, 4, 1 and a
    // translation row, only c = 0 counts: 2 * 12 = 24.
    for (int c = 0; c < 4; ++c) {
        const float sign = (c % 2 == 0) ? 1.0f : -1.0f;
        det += sign * m->m[0][c] * Minor(*m, 0, c);
    }
    return det;
}

// determinant is optional and is written even when the inversion fails. On failure out is left
// untouched.
D3DXMATRIX* WINAPI D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX* m) {
    const float det = D3DXMatrixDeterminant(m);
    if (determinant) {
        *determinant = det;
    }
    // Refuses a determinant of exactly zero, infinity or NaN. A nearly singular matrix passes and
    // gets very large elements, so callers that care should look at the determinant.
    if (det == 0.0f || !std::isfinite(det)) {
        return nullptr;
    }
    // Kept apart from out because Minor reads m again for each element.
    D3DXMATRIX inv;
    const float scale = 1.0f / det;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            const float sign = ((i + j) % 2 == 0) ? 1.0f : -1.0f;
            inv.m[j][i] = sign * Minor(*m, i, j) * scale; // the adjugate, transposed
        }
    }
    *out = inv;
    return out;
}

D3DXMATRIX* WINAPI D3DXMatrixScaling(D3DXMATRIX* out, float sx, float sy, float sz) {
    *out = D3DXMATRIX(sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, 0, 0, 0, 1);
    return out;
}

// The offset goes in the fourth row, where a row vector with w = 1 picks it up.
D3DXMATRIX* WINAPI D3DXMatrixTranslation(D3DXMATRIX* out, float x, float y, float z) {
    *out = D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1);
    return out;
}

// Angles are in radians. A positive one turns +y towards +z, so a quarter turn takes (0, 1, 0) to
// (0, 0, 1).
D3DXMATRIX* WINAPI D3DXMatrixRotationX(D3DXMATRIX* out, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    *out = D3DXMATRIX(1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1);
    return out;
}

// A positive angle turns +z towards +x, which is why the minus sign stands in the first row here
// and in a later row for the X and Z forms.
D3DXMATRIX* WINAPI D3DXMatrixRotationY(D3DXMATRIX* out, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    *out = D3DXMATRIX(c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1);
    return out;
}

D3DXMATRIX* WINAPI D3DXMatrixRotationZ(D3DXMATRIX* out, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    *out = D3DXMATRIX(c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    return out;
}

// Rodrigues' formula laid out for row vectors. The axis may have any length but zero: a zero axis
// stays zero, leaving cos(angle) on the diagonal and no rotation.
D3DXMATRIX* WINAPI D3DXMatrixRotationAxis(D3DXMATRIX* out, const D3DXVECTOR3* axis, float angle) {
    D3DXVECTOR3 n;
    D3DXVec3Normalize(&n, axis);
    const float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
    const float x = n.x, y = n.y, z = n.z;
    *out = D3DXMATRIX(t * x * x + c, t * x * y + s * z, t * x * z - s * y, 0, t * x * y - s * z,
                      t * y * y + c, t * y * z + s * x, 0, t * x * z + s * y, t * y * z - s * x,
                      t * z * z + c, 0, 0, 0, 0, 1);
    return out;
}

// q must have unit length, since the 1 - 2 * (...) terms assume it and nothing here normalises.
// (0, 0, 0, 1) gives the identity.
D3DXMATRIX* WINAPI D3DXMatrixRotationQuaternion(D3DXMATRIX* out, const D3DXQUATERNION* q) {
    const float x = q->x, y = q->y, z = q->z, w = q->w;
    *out = D3DXMATRIX(1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0,
                      2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0,
                      2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0, 0, 0, 0,
                      1);
    return out;
}

// Roll about z acts first, then pitch about x, then yaw about y, the reverse of the argument
// order. Changing the product order changes the orientation.
D3DXMATRIX* WINAPI D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* out, float yaw, float pitch,
                                                  float roll) {
    D3DXMATRIX z, x, y;
    D3DXMatrixRotationZ(&z, roll);
    D3DXMatrixRotationX(&x, pitch);
    D3DXMatrixRotationY(&y, yaw);
    *out = z * x * y;
    return out;
}

// Puts the camera's axes in the columns, which makes the 3x3 part the inverse of the camera's
// rotation. The last row is the eye projected on each axis and negated, so the eye lands on the
// origin. zaxis needs direction only, not length.
static D3DXMATRIX LookAt(const D3DXVECTOR3& eye, const D3DXVECTOR3& zaxis, const D3DXVECTOR3& up) {
    D3DXVECTOR3 x, y, z = zaxis;
    D3DXVec3Normalize(&z, &z);
    // up need not be perpendicular to z, only not parallel to it: a parallel up makes x and then y
    // zero and the view singular.
    D3DXVec3Cross(&x, &up, &z);
    D3DXVec3Normalize(&x, &x);
    // Already unit length, since z and x are unit and perpendicular.
    D3DXVec3Cross(&y, &z, &x);
    return D3DXMATRIX(x.x, y.x, z.x, 0, x.y, y.y, z.y, 0, x.z, y.z, z.z, 0, -D3DXVec3Dot(&x, &eye),
                      -D3DXVec3Dot(&y, &eye), -D3DXVec3Dot(&z, &eye), 1);
}

// z runs from the eye to the target, so things in front get positive view z.
D3DXMATRIX* WINAPI D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3* eye,
                                      const D3DXVECTOR3* at, const D3DXVECTOR3* up) {
    *out = LookAt(*eye, *at - *eye, *up);
    return out;
}

// The axis is reversed here, so things in front get negative view z.
D3DXMATRIX* WINAPI D3DXMatrixLookAtRH(D3DXMATRIX* out, const D3DXVECTOR3* eye,
                                      const D3DXVECTOR3* at, const D3DXVECTOR3* up) {
    *out = LookAt(*eye, *eye - *at, *up);
    return out;
}

// w receives the view z, and depth runs from 0 at zn to 1 at zf. aspect must not be 0 and zn must
// differ from zf.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, float fovy, float aspect, float zn,
                                              float zf) {
    // fovy is the full vertical angle in radians, hence the half. A right angle with aspect 2
    // gives ys = 1 and xs = 0.5.
    const float ys = 1.0f / std::tan(fovy / 2.0f), xs = ys / aspect;
    *out = D3DXMATRIX(xs, 0, 0, 0, 0, ys, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0, -zn * zf / (zf - zn),
                      0);
    return out;
}

// The view looks along -z, so w receives -z and a point at z = -zn still gets depth 0.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovRH(D3DXMATRIX* out, float fovy, float aspect, float zn,
                                              float zf) {
    const float ys = 1.0f / std::tan(fovy / 2.0f), xs = ys / aspect;
    *out = D3DXMATRIX(xs, 0, 0, 0, 0, ys, 0, 0, 0, 0, zf / (zn - zf), -1, 0, 0, zn * zf / (zn - zf),
                      0);
    return out;
}

// w and h are the size of the view window at depth zn, not at the far plane.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveLH(D3DXMATRIX* out, float w, float h, float zn, float zf) {
    *out = D3DXMATRIX(2 * zn / w, 0, 0, 0, 0, 2 * zn / h, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0,
                      zn * zf / (zn - zf), 0);
    return out;
}

// w stays 1 and depth is linear, (z - zn) / (zf - zn), so zn may be 0 here.
D3DXMATRIX* WINAPI D3DXMatrixOrthoLH(D3DXMATRIX* out, float w, float h, float zn, float zf) {
    *out =
        D3DXMATRIX(2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, 1 / (zf - zn), 0, 0, 0, zn / (zn - zf), 1);
    return out;
}

D3DXMATRIX* WINAPI D3DXMatrixOrthoRH(D3DXMATRIX* out, float w, float h, float zn, float zf) {
    *out =
        D3DXMATRIX(2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, 1 / (zn - zf), 0, 0, 0, zn / (zn - zf), 1);
    return out;
}

// Maps l..r and b..t to -1..1. With l = 0 and r = 800 the scale is 2/800 and the offset -1, so 800
// lands on 1. b greater than t turns y downwards.
D3DXMATRIX* WINAPI D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* out, float l, float r, float b, float t,
                                              float zn, float zf) {
    *out = D3DXMATRIX(2 / (r - l), 0, 0, 0, 0, 2 / (t - b), 0, 0, 0, 0, 1 / (zf - zn), 0,
                      (l + r) / (l - r), (t + b) / (b - t), zn / (zn - zf), 1);
    return out;
}

// ---- Quaternions, planes, colours --------------------------------------------------------------

D3DXQUATERNION* WINAPI D3DXQuaternionIdentity(D3DXQUATERNION* out) {
    *out = D3DXQUATERNION(0, 0, 0, 1);
    return out;
}

// Uses the half angle because a quaternion acts on both sides of the vector it rotates.
D3DXQUATERNION* WINAPI D3DXQuaternionRotationAxis(D3DXQUATERNION* out, const D3DXVECTOR3* v,
                                                  float angle) {
    D3DXVECTOR3 n;
    D3DXVec3Normalize(&n, v);
    const float s = std::sin(angle / 2.0f);
    *out = D3DXQUATERNION(n.x * s, n.y * s, n.z * s, std::cos(angle / 2.0f));
    return out;
}

// A zero quaternion stays zero; it does not become the identity.
D3DXQUATERNION* WINAPI D3DXQuaternionNormalize(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
    const float len = std::sqrt(q->x * q->x + q->y * q->y + q->z * q->z + q->w * q->w);
    *out = len > 0.0f ? D3DXQUATERNION(q->x / len, q->y / len, q->z / len, q->w / len)
                      : D3DXQUATERNION(0, 0, 0, 0);
    return out;
}

// The result turns by q1 first and then by q2, the same order as multiplying their matrices.
D3DXQUATERNION* WINAPI D3DXQuaternionMultiply(D3DXQUATERNION* out, const D3DXQUATERNION* q1,
                                              const D3DXQUATERNION* q2) {
    // The platform's product is q2 * q1 in Hamilton's notation.
    const D3DXQUATERNION a = *q2, b = *q1;
    *out = D3DXQUATERNION(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
                          a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
                          a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
    return out;
}

// d is chosen so that p gives 0 in D3DXPlaneDotCoord. For p = (0, 5, 0) and n = (0, 1, 0), d is -5
// and (0, 7, 0) evaluates to 2.
D3DXPLANE* WINAPI D3DXPlaneFromPointNormal(D3DXPLANE* out, const D3DXVECTOR3* p,
                                           const D3DXVECTOR3* n) {
    *out = D3DXPLANE(n->x, n->y, n->z, -D3DXVec3Dot(p, n));
    return out;
}

// Measures the normal only but divides d as well, which keeps the same plane: (0, 2, 0, -10)
// becomes (0, 1, 0, -5).
D3DXPLANE* WINAPI D3DXPlaneNormalize(D3DXPLANE* out, const D3DXPLANE* p) {
    const float len = std::sqrt(p->a * p->a + p->b * p->b + p->c * p->c);
    *out = len > 0.0f ? D3DXPLANE(p->a / len, p->b / len, p->c / len, p->d / len)
                      : D3DXPLANE(0, 0, 0, 0);
    return out;
}

// A signed distance if the normal has unit length, positive on the side it points to.
float WINAPI D3DXPlaneDotCoord(const D3DXPLANE* p, const D3DXVECTOR3* v) {
    return p->a * v->x + p->b * v->y + p->c * v->z + p->d;
}

// Alpha is blended too, and nothing is clamped until the colour is packed.
D3DXCOLOR* WINAPI D3DXColorLerp(D3DXCOLOR* out, const D3DXCOLOR* c1, const D3DXCOLOR* c2, float s) {
    *out = *c1 + (*c2 - *c1) * s;
    return out;
}

D3DXCOLOR* WINAPI D3DXColorModulate(D3DXCOLOR* out, const D3DXCOLOR* c1, const D3DXCOLOR* c2) {
    *out = D3DXCOLOR(c1->r * c2->r, c1->g * c2->g, c1->b * c2->b, c1->a * c2->a);
    return out;
}
