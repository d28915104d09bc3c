// The fisheye matrix library, the pipeline and the mesh builders.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "fisheye/FishMath.h"
#include "fisheye/FishMesh.h"
#include "fisheye/FishPipeline.h"

namespace {

// Compares all sixteen entries and tags each failure with the label, row and column; a tolerance
// of 0 asks for exact equality.
void expect_near(const Matrix4f& a, const Matrix4f& b, float tol, const char* what)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(a.m[i][j], b.m[i][j], tol) << what << " [" << i << "][" << j << "]";
}

// Treats v as a point with w = 1 so translations apply, and drops the fourth component without
// dividing, which suits affine and orthographic matrices.
Vector3f apply(const Matrix4f& m, const Vector3f& v)
{
    const float in[4] = {v.x, v.y, v.z, 1};
    float out[4];
    m.Apply(in, out);
    return Vector3f(out[0], out[1], out[2]);
}

}  // namespace

TEST(FishMath, RotationsComposeInTheirOrderAndMatchQuaternions)
{
    const float angles[][3] = {{0, 0, 0}, {30, 0, 0}, {0, 45, 0}, {0, 0, 60}, {10, -70, 200}, {180, 90, -45}};
    for (const auto& a : angles) {
        Matrix4f rx, ry, rz, zyx, xyz;
        rx.InitRotateTransform(a[0], 0, 0);
        ry.InitRotateTransform(0, a[1], 0);
        rz.InitRotateTransform(0, 0, a[2]);
        zyx.InitRotateTransform(a[0], a[1], a[2]);
        xyz.InitRotateTransformRE(a[0], a[1], a[2]);
        // InitRotateTransform must equal Rz * Ry * Rx, turning x first for a column vector, and
        // the RE variant the reverse; mixed triples such as {10, -70, 200} tell the two orders
        // apart.
        expect_near(zyx, rz * ry * rx, 1e-5f, "Rz*Ry*Rx");
        expect_near(xyz, rx * ry * rz, 1e-5f, "Rx*Ry*Rz");
        // A rotation is orthonormal: its transpose is its inverse, its determinant 1.
        expect_near(zyx * zyx.Transpose(), Matrix4f(), 1e-5f, "R*Rt");
        EXPECT_NEAR(zyx.Determinant(), 1.f, 1e-5);
    }
    // Turning x by 90 degrees about z gives y, the same through a quaternion matrix.
    Vector3f v(1, 0, 0);
    v.Rotate(90, Vector3f(0, 0, 1));
    EXPECT_NEAR(v.x, 0, 1e-6);
    EXPECT_NEAR(v.y, 1, 1e-6);
    // 1.0471976 is pi / 3; a unit quaternion carries the sine and cosine of half the angle, with w
    // as its last argument.
    const float s = std::sin(0.5f * 1.0471976f), c = std::cos(0.5f * 1.0471976f);
    Quaternion q(0, s, 0, c);  // 60 degrees about y
    Matrix4f fromq, fromeuler;
    fromq.InitRotateTransform(q);
    fromeuler.InitRotateTransform(0, 60, 0);
    expect_near(fromq, fromeuler, 1e-5f, "quaternion");
    Vector3f w(0.3f, -0.2f, 0.9f);
    const Vector3f byMatrix = apply(fromeuler, w);
    w.Rotate(60, Vector3f(0, 1, 0));
    EXPECT_NEAR(w.x, byMatrix.x, 1e-5);
    EXPECT_NEAR(w.y, byMatrix.y, 1e-5);
    EXPECT_NEAR(w.z, byMatrix.z, 1e-5);
    const Vector3f cross = Vector3f(1, 0, 0).Cross(Vector3f(0, 1, 0));
    EXPECT_FLOAT_EQ(cross.z, 1.f);
}

TEST(FishMath, InverseUndoesAndSingularMatricesStayAsTheyAre)
{
    Matrix4f t, r, s;
    t.InitTranslationTransform(1, -2, 3);
    r.InitRotateTransform(20, 30, 40);
    s.InitScaleTransform(2, 3, 4);
    // Scales, then rotates, then translates a column vector; the determinant is 2 * 3 * 4 = 24,
    // since the rotation and the translation each contribute 1.
    const Matrix4f m = t * r * s;
    Matrix4f inv = m;
    inv.Inverse();
    expect_near(m * inv, Matrix4f(), 1e-5f, "M*inv(M)");
    EXPECT_NEAR(m.Determinant(), 24.f, 1e-3);
    Matrix4f singular;
    // A zero y scale makes the matrix singular; Inverse must leave it exactly as it was.
    singular.InitScaleTransform(1, 0, 1);
    Matrix4f copy = singular;
    copy.Inverse();
    expect_near(copy, singular, 0, "singular");
    EXPECT_FLOAT_EQ(singular.Determinant(), 0.f);
}

TEST(FishMath, PipelineMapsTheOrthographicBoxOntoClipSpace)
{
    Pipeline p;
    p.SetCamera(Vector3f(0, 0, 1), Vector3f(0, 0, 1), Vector3f(0, 1, 0));
    p.SetOrthographicProj(wjOrthoProjInfo_S{-2, 2, -1, 1, -10, 100});
    p.Scale(2);
    // Scaled by 2, (1, 0.5, 0) becomes (2, 1, 0), the right and top edges of the box, so it must
    // land on x = 1, y = 1.
    const Vector3f corner = apply(p.GetWVOrthoPTrans(), Vector3f(1, 0.5f, 0));
    EXPECT_NEAR(corner.x, 1, 1e-5);
    EXPECT_NEAR(corner.y, 1, 1e-5);
    EXPECT_GT(corner.z, -1);
    EXPECT_LT(corner.z, 1);
    // The world transform scales, then rotates, then moves.
    p.Scale(1);
    p.Rotate(0, 0, 90);
    p.WorldPos(5, 0, 0);
    // Traced: (1, 0, 0) turns into (0, 1, 0) and moves to (5, 1, 0); moving before turning would
    // give (6, 0, 0) and then (0, 6, 0).
    const Vector3f moved = apply(p.GetWorldTrans(), Vector3f(1, 0, 0));
    EXPECT_NEAR(moved.x, 5, 1e-5);
    EXPECT_NEAR(moved.y, 1, 1e-5);
}

TEST(FishMesh, GridsAndIndexListsHaveTheirSizesAndStayInside)
{
    const FishVertices normal = fishModNormal();
    // 244824 bytes are 61206 floats: 101 x 101 vertices of six floats each.
    EXPECT_EQ(normal.size() * sizeof(float), 244824u);
    // The rim of the grid lies on the unit circle of the picture at 75 degrees.
    const float* rim = &normal[(100 * 101 + 25) * 6];
    EXPECT_NEAR(std::hypot(rim[0], rim[1]), 1.0, 1e-3);
    EXPECT_NEAR(rim[3], 75 * 3.14159265 / 180, 1e-5);

    const FishIndices grid = fishModIndexBuffer();
    ASSERT_EQ(grid.size(), static_cast<size_t>(WJ_FISH_GRID_INDICES));
    const uint16_t first[6] = {0, 101, 102, 0, 102, 1};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(grid[static_cast<size_t>(i)], first[i]);
    const FishIndices range = fishModIndexBufferRange();
    ASSERT_EQ(range.size(), 4u * WJ_FISH_RANGE_SET);
    // Each index of both lists must address a grid vertex, so neither list reaches past the
    // vertices.
    for (const FishIndices* list : {&grid, &range})
        for (uint16_t i : *list)
            ASSERT_LT(i, WJ_FISH_GRID * WJ_FISH_GRID);
    // Thicker bands reach further into the grid.
    for (int set = 0; set < 4; ++set) {
        int deepest = 0;
        for (int i = 0; i < WJ_FISH_RANGE_SET; ++i) {
            const int v = range[static_cast<size_t>(set * WJ_FISH_RANGE_SET + i)];
            const int row = v / 101, col = v % 101;
            // Keeping columns 20..80 of the upper half separates the first-row band from the bands
            // along the other edges.
            if (row <= 50 && col >= 20 && col <= 80)  // the band along the first row
                deepest = std::max(deepest, row);
        }
        const int thickness[4] = {1, 2, 6, 8};
        EXPECT_EQ(deepest, thickness[set]) << "set " << set;
    }
    EXPECT_EQ(fishModRectRE().size(), 24u);
    EXPECT_EQ(fishModIndexBufferORG(), (FishIndices{0, 1, 2, 2, 3, 0}));
}
