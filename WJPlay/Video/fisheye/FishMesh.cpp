/*
 * Builds the vertex and index data of the fisheye meshes and uploads them as GL buffers. Most
 * vertex builders sample a 101 x 101 grid through grid(), each filling six doubles per vertex from
 * its row i and column j; the rectangle builder makes four corners instead. The index builders
 * number vertices row by row (row * 101 + col), matching how grid() stores them. WJ_FISHMODE_SET
 * picks one vertex builder and one index builder by model number and creates the buffers in the
 * current context.
 */
#include "FishMesh.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>

#include "FishCommonGL.h"

namespace {

const double kPi = 3.14159265358979323846;

// Fills a 101 x 101 grid from f(i, j, vertex[6]).
template <typename F>
FishVertices grid(F f)
{
    // 101 * 101 * 6 = 61206 floats; each value is computed in double and narrowed as it is stored.
    FishVertices v(static_cast<size_t>(WJ_FISH_GRID) * WJ_FISH_GRID * 6);
    for (int i = 0; i < WJ_FISH_GRID; ++i)
        for (int j = 0; j < WJ_FISH_GRID; ++j) {
            // Slots a builder leaves unset stay 0.
            double out[6] = {0, 0, 0, 0, 0, 0};
            f(i, j, out);
            float* p = &v[(static_cast<size_t>(i) * WJ_FISH_GRID + j) * 6];
            for (int k = 0; k < 6; ++k)
                p[k] = static_cast<float>(out[k]);
        }
    return v;
}

// The largest index, 100 * 101 + 100 = 10200, fits in 16 bits.
inline uint16_t at(int row, int col) { return static_cast<uint16_t>(row * WJ_FISH_GRID + col); }

void quad(FishIndices* out, uint16_t a, uint16_t b, uint16_t c, uint16_t d)
{
    // Two triangles, a-b-c and a-c-d, sharing the diagonal a-c.
    const uint16_t q[6] = {a, b, c, a, c, d};
    out->insert(out->end(), q, q + 6);
}

}  // namespace

FishVertices fishModNormal()
{
    return grid([](int i, int j, double* o) {
        // alpha runs from 0 to 75 degrees (5/6 of a right angle) down the rows, and beta runs from
        // -pi to pi across the columns. At i = 100, sin(alpha) is about 0.966, so dividing by
        // 0.966 brings the outer ring to a radius of about 1.
        const double alpha = i / 100.0 * kPi / 2 * 5 / 6, beta = (j - 50) / 50.0 * kPi;
        o[0] = std::sin(beta) * std::sin(alpha) / 0.966;
        o[1] = std::cos(beta) * std::sin(alpha) / 0.966;
        o[2] = std::cos(alpha);
        o[3] = alpha;
        o[4] = beta;
    });
}

FishVertices fishModSphereRE()
{
    return grid([](int i, int j, double* o) {
        // u and v run from -0.5 to 0.5, and theta is the angle of (u, v, 1) from the axis: the
        // corner (0.5, 0.5) gives atan(0.707), about 35 degrees. Slot 2 stays 0 and slots 3 to 5
        // hold the unit direction.
        const double u = (i - 50) / 100.0, v = (j - 50) / 100.0;
        const double theta = std::atan2(std::sqrt(u * u + v * v), 1.0), phi = std::atan2(v, u);
        o[0] = v;
        o[1] = u;
        o[3] = std::cos(phi) * std::sin(theta);
        o[4] = std::sin(phi) * std::sin(theta);
        o[5] = std::cos(theta);
    });
}

FishVertices fishModRectRE()
{
    const float c[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    FishVertices v;
    for (const auto& p : c) {
        // The corners go around the -1..1 square in order, with the same x and y in both triples.
        const float vertex[6] = {p[0], p[1], 0, p[0], p[1], 0};
        v.insert(v.end(), vertex, vertex + 6);
    }
    return v;
}

FishVertices fishModSphere()
{
    return grid([](int i, int j, double* o) {
        // The same construction over -1..1 reaches theta of about 54.7 degrees at the corners;
        // slots 3 and 4 are scaled to -2..2.
        const double u = (i - 50) / 50.0, v = (j - 50) / 50.0;
        const double theta = std::atan2(std::sqrt(u * u + v * v), 1.0), phi = std::atan2(v, u);
        o[0] = std::cos(phi) * std::sin(theta);
        o[1] = std::sin(phi) * std::sin(theta);
        o[2] = std::cos(theta);
        o[3] = 2 * v;
        o[4] = 2 * u;
    });
}

FishVertices fishModSphVR()
{
    return grid([](int i, int j, double* o) {
        // alpha goes up to 90 degrees, so the last row's direction in slots 3 to 5 has z = 0.
        const double alpha = i / 100.0 * kPi / 2, beta = (j - 50) / 50.0 * kPi;
        o[0] = alpha;
        o[1] = beta;
        o[2] = std::sin(alpha);
        o[3] = std::cos(beta) * std::sin(alpha);
        o[4] = std::sin(beta) * std::sin(alpha);
        o[5] = std::cos(alpha);
    });
}

FishVertices fishModLat3d()
{
    return grid([](int i, int j, double* o) {
        // a and b are used as radians from -1 to 1, not scaled by pi.
        const double a = (i - 50) / 50.0, b = (j - 50) / 50.0;
        o[0] = std::cos(a) * b;
        o[1] = std::sin(a);
        o[2] = std::cos(b);
        o[3] = b;
        o[4] = a;
    });
}

FishVertices fishModCyd3d()
{
    return grid([](int i, int j, double* o) {
        // s is the sine of an angle up to 90 degrees; slot 4 maps it from 0..1 onto -1..1, and
        // slot 2 stays 0.
        const double s = std::sin(i / 100.0 * kPi / 2), beta = (j - 50) / 50.0 * kPi;
        o[0] = std::sin(beta) * s;
        o[1] = std::cos(beta) * s;
        o[3] = beta;
        o[4] = 2 * s - 1;
        o[5] = beta;
    });
}

FishVertices fishModCyd()
{
    return grid([](int i, int j, double* o) {
        // c runs from -1 to 1; slot 4 falls from 1 to -1 as alpha reaches 90 degrees.
        const double alpha = i / 100.0 * kPi / 2, c = (j - 50) / 50.0;
        o[0] = -std::sin(c * kPi) * std::sin(alpha);
        o[1] = std::cos(c * kPi) * std::sin(alpha);
        o[2] = std::cos(alpha);
        o[3] = -c;
        o[4] = 1 - 2 * std::sin(alpha);
    });
}

FishIndices fishModIndexBuffer()
{
    FishIndices idx;
    // 100 x 100 cells of six indices each fill the reserve exactly.
    idx.reserve(WJ_FISH_GRID_INDICES);
    for (int i = 0; i < WJ_FISH_GRID - 1; ++i)
        for (int j = 0; j < WJ_FISH_GRID - 1; ++j) {
            const uint16_t v = at(i, j);
            // v + 101 and v + 102 lie in the next row, in the same and the next column, so each
            // cell becomes (i,j)-(i+1,j)-(i+1,j+1) and (i,j)-(i+1,j+1)-(i,j+1).
            const uint16_t t[6] = {v, static_cast<uint16_t>(v + 101), static_cast<uint16_t>(v + 102),
                                   v, static_cast<uint16_t>(v + 102), static_cast<uint16_t>(v + 1)};
            idx.insert(idx.end(), t, t + 6);
        }
    return idx;
}

FishIndices fishModIndexBufferRange()
{
    const int last = WJ_FISH_GRID - 1;
    FishIndices idx;
    idx.reserve(4 * WJ_FISH_RANGE_SET);
    // Each thickness adds 100 columns x 4 bands x 6 = 2400 indices, one WJ_FISH_RANGE_SET, so the
    // sets for t = 1, 2, 6 and 8 start at offsets 0, 2400, 4800 and 7200.
    for (int t : {1, 2, 6, 8}) {
        for (int c = 0; c < last; ++c) {
            quad(&idx, at(0, c), at(t, c), at(t, c + 1), at(0, c + 1));                      // first row
            quad(&idx, at(last - t, c), at(last, c), at(last, c + 1), at(last - t, c + 1));  // last row
            quad(&idx, at(c, 0), at(c + 1, 0), at(c + 1, t), at(c, t));                      // first column
            quad(&idx, at(c, last - t), at(c + 1, last - t), at(c + 1, last), at(c, last));  // last column
        }
    }
    return idx;
}

FishIndices fishModIndexBufferRect() { return FishIndices{0, 1, 2, 3}; }

// The square as the two triangles 0-1-2 and 2-3-0.
FishIndices fishModIndexBufferORG() { return FishIndices{0, 1, 2, 2, 3, 0}; }

void WJ_FISHMODE_SET(int model, unsigned int* vertex_buffer, unsigned int* index_buffer,
                     const wjFISH_INTRIC_PARA_S* /*intrinsic: the models do not use it*/)
{
    FishVertices v;
    FishIndices i;
    // Models 0 to 4 get only the grid index buffer, and their vertex buffer stays 0; models not
    // listed here get neither buffer.
    if (model >= 0 && model <= 4) {
        i = fishModIndexBuffer();
    } else if (model == 5) {
        v = fishModNormal();
        i = fishModIndexBuffer();
    } else if (model == 6) {
        v = fishModSphereRE();
        i = fishModIndexBufferRange();
    } else if (model == 7) {
        v = fishModRectRE();
        i = fishModIndexBufferRect();
    } else if (model == 9 || model == 10) {
        v = fishModRectRE();
        i = fishModIndexBufferORG();
    }
    *vertex_buffer = v.empty() ? 0
                               : WJ_COMMON_CreateBuffer(GL_ARRAY_BUFFER, static_cast<long>(v.size() * sizeof(float)),
                                                        v.data());
    *index_buffer = i.empty() ? 0
                              : WJ_COMMON_CreateBuffer(GL_ELEMENT_ARRAY_BUFFER,
                                                       static_cast<long>(i.size() * sizeof(uint16_t)), i.data());
}
