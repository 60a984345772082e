// The CPU side of OBJ meshes drawn with adjacency: reading the file,
// averaged normals, tangents, recentring and the adjacency index list.
#pragma once
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

struct ObjMesh {
    std::vector<float> points;     // x, y, z per point
    std::vector<float> normals;    // x, y, z per point (read or averaged)
    std::vector<float> texcoords;  // s, t per point, or empty
    std::vector<float> tangents;   // x, y, z, w per point, or empty
    std::vector<int32_t> indices;  // three per triangle; six per triangle after adjacency
    int32_t face_lines = 0;        // every `f` line, accepted or not
};

// Reads the statements of an OBJ text (the warnings go to stdout) and keeps
// the triangles whose points exist; nothing derived is computed yet.
void read_obj_statements(std::istream& in, ObjMesh& mesh);
// The steps after reading, in order: averaged normals when the file has
// fewer normals than points, tangents when it has a texture coordinate per
// point (else none), the move of the box centre to the origin when asked,
// and the adjacency list.
void finish_obj_mesh(ObjMesh& mesh, bool recenter);
// Reads the file and finishes the mesh; false (nothing printed) when the
// file cannot be opened or is not a regular file.
bool read_obj_file(const char* name, bool recenter, ObjMesh& mesh);
// The summary lines after loading.
void print_obj_summary(const char* name, const ObjMesh& mesh);

void averaged_normals(const std::vector<float>& points, std::vector<float>& normals,
                      const std::vector<int32_t>& triangles);
void compute_tangents(const std::vector<float>& points, const std::vector<float>& normals,
                      const std::vector<int32_t>& triangles, const std::vector<float>& texcoords,
                      std::vector<float>& tangents);
void centre_points(std::vector<float>& points);
// Replaces three indices per triangle by six: each vertex followed by the
// vertex of the neighbouring triangle opposite the edge that starts there
// (the triangle's own opposite vertex on a border). On an edge of three or
// more triangles the neighbour is the one the pairwise scan of all triangle
// pairs would set last: the last later triangle on the edge, else the last
// earlier one.
void build_adjacency(std::vector<int32_t>& indices);
