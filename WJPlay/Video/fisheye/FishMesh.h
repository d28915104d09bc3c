#pragma once
// Meshes of the fisheye projection models: vertices of six floats (Map,
// Postion) on grids of 101 x 101, and their 16-bit index lists.
#include <cstdint>
#include <vector>

#include "FishTypes.h"

#define WJ_FISH_GRID 101
#define WJ_FISH_GRID_INDICES 60000   // 100 x 100 cells, two triangles each
#define WJ_FISH_DRAW_INDICES 59400   // the first 99 rows of cells
#define WJ_FISH_RANGE_SET 2400       // indices of one outline band set

typedef std::vector<float> FishVertices;
typedef std::vector<uint16_t> FishIndices;

// Vertex builders.
FishVertices fishModNormal();
FishVertices fishModSphereRE();
FishVertices fishModRectRE();
FishVertices fishModSphere();
FishVertices fishModSphVR();
FishVertices fishModLat3d();
FishVertices fishModCyd3d();
FishVertices fishModCyd();

// Index builders.
FishIndices fishModIndexBuffer();
// Four sets of band outlines along the grid's edges, 1, 2, 6 and 8 cells thick.
FishIndices fishModIndexBufferRange();
FishIndices fishModIndexBufferRect();
FishIndices fishModIndexBufferORG();

// Builds the vertex and index buffers of one model in the current context
// (0 where the model has none).
void WJ_FISHMODE_SET(int model, unsigned int* vertex_buffer, unsigned int* index_buffer,
                     const wjFISH_INTRIC_PARA_S* intrinsic);
