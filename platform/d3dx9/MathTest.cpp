// The math routines against hand-computed results: the platform's row-vector, left-handed
// conventions, the view and projection matrices the demo builds, inverses, and the edge cases
// (a zero vector normalises to zero, outputs may alias inputs).
#include "platform/d3dx9/D3DX9Math.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Checks the math functions against hand-worked numbers or against a second route to the same
// result, such as an axis rotation against a fixed-axis one. Computed floats are compared within
// this absolute tolerance, which suits values of modest size; exact comparison is kept for small
// whole numbers and untouched outputs. Many matrices are tested through what they do to a point,
// so a transposed layout shows up as a moved point. The cases share helpers but no state.
constexpr float kEps = 1e-5f;

// Uses EXPECT, so one run reports each differing element with its row and column.
void ExpectMatrixNear(const D3DXMATRIX& a, const D3DXMATRIX& b) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(a(r, c), b(r, c), kEps) << "element " << r << "," << c;
        }
    }
}

void ExpectVectorNear(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    EXPECT_NEAR(a.x, b.x, kEps);
    EXPECT_NEAR(a.y, b.y, kEps);
    EXPECT_NEAR(a.z, b.z, kEps);
}

// Includes the divide by w, which lets the same helper check projection matrices.
D3DXVECTOR3 Transform(const D3DXVECTOR3& p, const D3DXMATRIX& m) {
    D3DXVECTOR3 out;
    D3DXVec3TransformCoord(&out, &p, &m);
    return out;
}

TEST(D3DXMath, RotationsAreLeftHandedOnRowVectors) {
    // The three fixed-axis functions share a signature, so a plain function pointer selects one
    // per row.
    struct Case {
        D3DXMATRIX* (*rotate)(D3DXMATRIX*, float);
        D3DXVECTOR3 in, out;
    };
    // A quarter turn about each axis, clockwise looking towards the origin.
    const Case table[] = {
        {D3DXMatrixRotationX, {0, 1, 0}, {0, 0, 1}},  {D3DXMatrixRotationX, {0, 0, 1}, {0, -1, 0}},
        {D3DXMatrixRotationY, {1, 0, 0}, {0, 0, -1}}, {D3DXMatrixRotationY, {0, 0, 1}, {1, 0, 0}},
        {D3DXMatrixRotationZ, {1, 0, 0}, {0, 1, 0}},  {D3DXMatrixRotationZ, {0, 1, 0}, {-1, 0, 0}},
    };
    for (const Case& c : table) {
        D3DXMATRIX m;
        // The cosine of the float quarter turn is tiny but not exactly 0, so the result needs the
        // tolerance.
        c.rotate(&m, D3DX_PI / 2);
        ExpectVectorNear(Transform(c.in, m), c.out);
    }
    // The axis form agrees with the fixed-axis forms.
    D3DXMATRIX byAxis, byX;
    // Length 2, so the match below holds only if the axis is normalised first.
    const D3DXVECTOR3 xAxis(2, 0, 0);
    D3DXMatrixRotationAxis(&byAxis, &xAxis, 0.7f);
    D3DXMatrixRotationX(&byX, 0.7f);
    ExpectMatrixNear(byAxis, byX);
}

// Scaling leaves the origin where it is, so the transformed origin shows whether the offset was
// scaled afterwards.
TEST(D3DXMath, MultiplyAppliesTheLeftMatrixFirst) {
    D3DXMATRIX t, s, ts, st;
    D3DXMatrixTranslation(&t, 1, 2, 3);
    D3DXMatrixScaling(&s, 2, 2, 2);
    D3DXMatrixMultiply(&ts, &t, &s);
    D3DXMatrixMultiply(&st, &s, &t);
    ExpectVectorNear(Transform({0, 0, 0}, ts), {2, 4, 6}); // translate, then scale
    ExpectVectorNear(Transform({0, 0, 0}, st), {1, 2, 3}); // scale, then translate
    ExpectMatrixNear(t * s, ts);
    // The output may be one of the inputs.
    D3DXMatrixMultiply(&t, &t, &s);
    // ts was computed before t was overwritten and serves as the reference.
    ExpectMatrixNear(t, ts);
}

TEST(D3DXMath, LookAtAndPerspectiveAsHandComputed) {
    D3DXMATRIX view;
    const D3DXVECTOR3 eye(3, 4, -5), at(3, 4, 0), up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    // The camera looks straight along +z, so the rotation part is the identity and the last row is
    // the negated eye, (-3, -4, 5).
    ExpectMatrixNear(view, D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -3, -4, 5, 1));
    ExpectVectorNear(Transform(eye, view), {0, 0, 0});
    ExpectVectorNear(Transform(at, view), {0, 0, 5});

    // Looking along +x: the view's z axis is world x, its x axis world -z.
    const D3DXVECTOR3 origin(0, 0, 0), alongX(10, 0, 0);
    // up x z is (0, 1, 0) x (1, 0, 0) = (0, 0, -1), the view's x axis. The target is 10 away, yet
    // a point at 7 must get depth 7, which fails if the direction keeps its length.
    D3DXMatrixLookAtLH(&view, &origin, &alongX, &up);
    ExpectVectorNear(Transform({0, 0, -1}, view), {1, 0, 0});
    ExpectVectorNear(Transform({7, 0, 0}, view), {0, 0, 7});

    D3DXMATRIX proj;
    // tan(PI / 4) is 1, so the y scale is 1 and the x scale 1 / 2. The depth scale is 101 / (101 -
    // 1) = 1.01.
    D3DXMatrixPerspectiveFovLH(&proj, D3DX_PI / 2, 2.0f, 1.0f, 101.0f);
    ExpectMatrixNear(proj, D3DXMATRIX(0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.01f, 1, 0, 0, -1.01f, 0));
    ExpectVectorNear(Transform({0, 0, 1}, proj), {0, 0, 0});   // near plane: depth 0
    ExpectVectorNear(Transform({0, 0, 101}, proj), {0, 0, 1}); // far plane: depth 1
    ExpectVectorNear(Transform({2, 1, 1}, proj), {1, 1, 0});   // corner of the near plane

    D3DXMATRIX ortho;
    // Half the width is 2 and half the height 1, so the two opposite corners below reach the
    // limits of x, y and depth.
    D3DXMatrixOrthoLH(&ortho, 4, 2, 0, 10);
    ExpectVectorNear(Transform({2, 1, 10}, ortho), {1, 1, 1});
    ExpectVectorNear(Transform({-2, -1, 0}, ortho), {-1, -1, 0});
}

TEST(D3DXMath, InverseTransposeAndDeterminant) {
    // A scale followed by a translation: the determinant is 2 * 3 * 4, and the inverse's last row
    // is -5/2, -6/3, -7/4.
    D3DXMATRIX m(2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 5, 6, 7, 1);
    EXPECT_NEAR(D3DXMatrixDeterminant(&m), 24.0f, kEps);
    D3DXMATRIX inv;
    float det = 0;
    ASSERT_EQ(D3DXMatrixInverse(&inv, &det, &m), &inv);
    EXPECT_NEAR(det, 24.0f, kEps);
    ExpectMatrixNear(
        inv, D3DXMATRIX(0.5f, 0, 0, 0, 0, 1 / 3.f, 0, 0, 0, 0, 0.25f, 0, -2.5f, -2, -1.75f, 1));
    D3DXMATRIX rot, rotInv, identity;
    D3DXMatrixRotationYawPitchRoll(&rot, 0.3f, -1.1f, 2.0f);
    // Also covers the call without a determinant output.
    ASSERT_NE(D3DXMatrixInverse(&rotInv, nullptr, &rot), nullptr);
    D3DXMatrixIdentity(&identity);
    // Rounding rules out an exact identity, so D3DXMatrixIsIdentity would be too strict here.
    ExpectMatrixNear(rot * rotInv, identity);
    // A rotation's inverse is its transpose.
    D3DXMATRIX rotT;
    D3DXMatrixTranspose(&rotT, &rot);
    ExpectMatrixNear(rotT, rotInv);

    // The second row is twice the first. With such small whole numbers the determinant comes out
    // as exactly 0, which the inverse tests for.
    D3DXMATRIX singular(1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1);
    // Starts as the identity, so the exact check afterwards shows that the failed call wrote
    // nothing.
    D3DXMATRIX untouched = identity;
    EXPECT_EQ(D3DXMatrixInverse(&untouched, nullptr, &singular), nullptr);
    EXPECT_TRUE(D3DXMatrixIsIdentity(&untouched));
}

TEST(D3DXMath, VectorRoutines) {
    D3DXVECTOR3 out;
    const D3DXVECTOR3 zero(0, 0, 0), v(3, 4, 0);
    D3DXVec3Normalize(&out, &zero);
    EXPECT_EQ(out, zero) << "a zero vector normalises to zero";
    D3DXVec3Normalize(&out, &v);
    ExpectVectorNear(out, {0.6f, 0.8f, 0});
    EXPECT_FLOAT_EQ(D3DXVec3Length(&v), 5.0f);
    const D3DXVECTOR3 x(1, 0, 0), y(0, 1, 0);
    D3DXVec3Cross(&out, &x, &y);
    ExpectVectorNear(out, {0, 0, 1});
    EXPECT_FLOAT_EQ(D3DXVec3Dot(&v, &v), 25.0f);

    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, 10, 20, 30);
    D3DXVec3TransformNormal(&out, &v, &m);
    ExpectVectorNear(out, v); // directions ignore translation
    D3DXVECTOR4 h;
    D3DXVec3Transform(&h, &v, &m);
    // These sums are exact in float, so no tolerance is needed.
    EXPECT_EQ(h, D3DXVECTOR4(13, 24, 30, 1));
    const D3DXVECTOR4 dir(1, 1, 1, 0);
    D3DXVec4Transform(&h, &dir, &m);
    EXPECT_EQ(h, D3DXVECTOR4(1, 1, 1, 0));
    // Divide by w: a projective matrix scales the point back.
    D3DXMATRIX w(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2);
    // w comes out as 2, which halves (3, 4, 0).
    D3DXVec3TransformCoord(&out, &v, &w);
    ExpectVectorNear(out, {1.5f, 2, 0});
    EXPECT_EQ(2.0f * D3DXVECTOR3(1, 2, 3) - D3DXVECTOR3(1, 1, 1), D3DXVECTOR3(1, 3, 5));
}

TEST(D3DXMath, ColoursConvertToAndFromARGB) {
    const D3DXCOLOR c(0x80FF4000u);
    EXPECT_FLOAT_EQ(c.a, 128 / 255.0f);
    EXPECT_FLOAT_EQ(c.r, 1.0f);
    EXPECT_FLOAT_EQ(c.g, 64 / 255.0f);
    EXPECT_FLOAT_EQ(c.b, 0.0f);
    EXPECT_EQ(static_cast<DWORD>(c), 0x80FF4000u);
    // Above 1 clamps to FF and below 0 to 00, and 0.5 rounds up to 80.
    EXPECT_EQ(static_cast<DWORD>(D3DXCOLOR(2.0f, -1.0f, 0.5f, 1.0f)), 0xFFFF0080u);
}

TEST(D3DXMath, QuaternionsMatchTheirMatrices) {
    // Not unit length; both the quaternion and the matrix route normalise it.
    const D3DXVECTOR3 axis(1, 2, 3);
    D3DXQUATERNION q1, q2, q;
    D3DXQuaternionRotationAxis(&q1, &axis, 0.9f);
    const D3DXVECTOR3 axis2(0, 1, 0);
    D3DXQuaternionRotationAxis(&q2, &axis2, -0.4f);
    D3DXMATRIX fromQ, byAxis;
    D3DXMatrixRotationQuaternion(&fromQ, &q1);
    D3DXMatrixRotationAxis(&byAxis, &axis, 0.9f);
    ExpectMatrixNear(fromQ, byAxis);
    // q1 x q2 rotates by q1 first, as M1 x M2 does.
    D3DXQuaternionMultiply(&q, &q1, &q2);
    D3DXMATRIX m1, m2, product;
    D3DXMatrixRotationQuaternion(&m1, &q1);
    D3DXMatrixRotationQuaternion(&m2, &q2);
    D3DXMatrixRotationQuaternion(&product, &q);
    // The two axes differ, so the rotations do not commute and a swapped product would fail here.
    ExpectMatrixNear(product, m1 * m2);
}

} // namespace
