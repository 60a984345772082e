/*
 * Parses OBJ text into an ObjMesh and prepares it for drawing. read_obj_statements collects the v,
 * vt and vn lists and the triangles, keeping one point index per corner. finish_obj_mesh fills in
 * normals, texture coordinates and tangents, optionally centres the points, and last rewrites the
 * indices as six per triangle with adjacency. The order matters: tangents are projected against
 * the normals, and every step before the adjacency reads the indices as triples. Problems in faces
 * are reported on stdout rather than failing the read.
 */
#include "meshes/obj_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "core/searchpath.h"

namespace {

struct V3 {
    float x, y, z;
};
V3 sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Zero vectors stay zero: they have no direction to keep.
V3 normalise(V3 a) {
    float len = std::sqrt(dot(a, a));
    if (!(len > 0) || !std::isfinite(len)) return a;
    return {a.x / len, a.y / len, a.z / len};
}
V3 at(const std::vector<float>& v, size_t i) { return {v[3 * i], v[3 * i + 1], v[3 * i + 2]}; }
void add_at(std::vector<float>& v, size_t i, V3 a) {
    v[3 * i] += a.x;
    v[3 * i + 1] += a.y;
    v[3 * i + 2] += a.z;
}

// Reads n numbers; missing or unreadable ones are 0.
void read_numbers(std::istringstream& ss, int n, std::vector<float>& out) {
    for (int k = 0; k < n; ++k) {
        float f = 0;
        if (!(ss >> f)) {
            f = 0;
            // Clearing to failbit keeps the stream failed, so once one number cannot be read the
            // rest on the line are 0 too; exactly n values are always pushed, which keeps each
            // list a whole number of entries.
            ss.clear(std::ios::failbit);
        }
        out.push_back(f);
    }
}

// A one-based OBJ index as a zero-based one: negative counts back from the
// end of the list read so far. `missing` is set for 0.
int32_t resolve(const std::string& text, size_t count, bool* missing = nullptr) {
    long v = std::atol(text.c_str());
    if (missing) *missing = v == 0;
    // Example with 10 points read so far: "3" gives 2, "-1" gives 9, the last one; an empty or
    // non-numeric text reads as 0 and counts as missing.
    if (v == 0) return -1;
    if (v < 0) v += static_cast<long>(count);
    else v -= 1;
    // Clamped so the cast to int32_t cannot wrap; indices outside the point list are dropped later
    // with their triangle.
    if (v < INT32_MIN + 1) v = INT32_MIN + 1;
    if (v > INT32_MAX) v = INT32_MAX;
    return static_cast<int32_t>(v);
}

// For edge e, running from corner e to corner e + 1, the corner not on it: edge 0 (corners 0, 1)
// has 2, edge 1 has 0, edge 2 has 1.
constexpr int32_t kOpposite[3] = {2, 0, 1};

}  // namespace

void read_obj_statements(std::istream& in, ObjMesh& mesh) {
    std::string line;
    std::vector<int32_t> triangles;
    while (std::getline(in, line)) {
        size_t first = line.find_first_not_of(" \t\n\r");
        if (first == std::string::npos) continue;
        size_t last = line.find_last_not_of(" \t\n\r");
        line = line.substr(first, last - first + 1);
        if (line[0] == '#') continue;
        std::istringstream ss(line);
        std::string token;
        ss >> token;
        if (token == "v") {
            read_numbers(ss, 3, mesh.points);
        } else if (token == "vt") {
            read_numbers(ss, 2, mesh.texcoords);
        } else if (token == "vn") {
            read_numbers(ss, 3, mesh.normals);
        } else if (token == "f") {
            ++mesh.face_lines;
            size_t np = mesh.points.size() / 3, nt = mesh.texcoords.size() / 2, nn = mesh.normals.size() / 3;
            std::vector<int32_t> face;
            std::string vertex;
            while (ss >> vertex) {
                int32_t p, t = -1, n = -1;
                bool missing = false;
                size_t s1 = vertex.find('/');
                if (s1 == std::string::npos) {
                    p = resolve(vertex, np, &missing);
                } else {
                    p = resolve(vertex.substr(0, s1), np, &missing);
                    size_t s2 = vertex.find('/', s1 + 1);
                    if (s2 != std::string::npos) {
                        if (s2 > s1 + 1) t = resolve(vertex.substr(s1 + 1, s2 - s1 - 1), nt);
                        n = resolve(vertex.substr(s2 + 1), nn);
                    } else {
                        t = resolve(vertex.substr(s1 + 1), nt);
                        n = p;
                    }
                }
                if (missing) {
                    std::fputs("Missing point index!!!", stdout);
                    // The corner is left out, so a triangle with a zero index has two corners and
                    // is rejected below.
                    continue;
                }
                face.push_back(p);
                // Texture and normal indices are only compared, never kept: every attribute is
                // later read at the point index.
                if (t != -1 && t != p) std::fputs("Texture and point indices are not consistent.\n", stdout);
                if (n != -1 && n != p) std::fputs("Normal and point indices are not consistent.\n", stdout);
            }
            // Only faces of exactly three corners are kept; quads and larger faces are not split.
            if (face.size() == 3)
                triangles.insert(triangles.end(), face.begin(), face.end());
            else
                std::fputs("Found non-triangular face.\n", stdout);
        }
    }
    // Triangles naming a point the file never gives are dropped.
    const int32_t np = static_cast<int32_t>(mesh.points.size() / 3);
    // Checked after the whole file, so a face may name a point given later in it; a negative index
    // that reached before the first point fails here.
    for (size_t i = 0; i + 2 < triangles.size(); i += 3) {
        bool inside = true;
        for (int k = 0; k < 3; ++k)
            if (triangles[i + k] < 0 || triangles[i + k] >= np) inside = false;
        if (inside)
            mesh.indices.insert(mesh.indices.end(), triangles.begin() + i, triangles.begin() + i + 3);
        else
            std::fputs("Face index out of range.\n", stdout);
    }
}

void averaged_normals(const std::vector<float>& points, std::vector<float>& normals,
                      const std::vector<int32_t>& triangles) {
    size_t n = points.size() / 3;
    normals.assign(3 * n, 0.0f);
    // Each face's unit normal is added to its three points, so faces count equally whatever their
    // area; a degenerate face adds zero, and a point in no triangle keeps a zero normal.
    for (size_t i = 0; i + 2 < triangles.size(); i += 3) {
        size_t a = triangles[i], b = triangles[i + 1], c = triangles[i + 2];
        V3 pa = at(points, a);
        V3 face = normalise(cross(sub(at(points, b), pa), sub(at(points, c), pa)));
        add_at(normals, a, face);
        add_at(normals, b, face);
        add_at(normals, c, face);
    }
    for (size_t i = 0; i < n; ++i) {
        V3 v = normalise(at(normals, i));
        normals[3 * i] = v.x;
        normals[3 * i + 1] = v.y;
        normals[3 * i + 2] = v.z;
    }
}

void compute_tangents(const std::vector<float>& points, const std::vector<float>& normals,
                      const std::vector<int32_t>& triangles, const std::vector<float>& texcoords,
                      std::vector<float>& tangents) {
    size_t n = points.size() / 3;
    std::vector<float> t1(3 * n, 0.0f), t2(3 * n, 0.0f);
    for (size_t i = 0; i + 2 < triangles.size(); i += 3) {
        size_t a = triangles[i], b = triangles[i + 1], c = triangles[i + 2];
        V3 pa = at(points, a);
        V3 q1 = sub(at(points, b), pa), q2 = sub(at(points, c), pa);
        float ds1 = texcoords[2 * b] - texcoords[2 * a], ds2 = texcoords[2 * c] - texcoords[2 * a];
        float dt1 = texcoords[2 * b + 1] - texcoords[2 * a + 1], dt2 = texcoords[2 * c + 1] - texcoords[2 * a + 1];
        // Example: q1 = (1, 0, 0) and q2 = (0, 1, 0) with texture steps (1, 0) and (0, 1) give det
        // 1, u = (1, 0, 0) along s and w = (0, 1, 0) along t.
        float det = ds1 * dt2 - ds2 * dt1;
        if (det == 0 || !std::isfinite(det)) continue;  // no direction from these coordinates
        float r = 1.0f / det;
        V3 u{(dt2 * q1.x - dt1 * q2.x) * r, (dt2 * q1.y - dt1 * q2.y) * r, (dt2 * q1.z - dt1 * q2.z) * r};
        V3 w{(ds1 * q2.x - ds2 * q1.x) * r, (ds1 * q2.y - ds2 * q1.y) * r, (ds1 * q2.z - ds2 * q1.z) * r};
        for (size_t v : {a, b, c}) {
            add_at(t1, v, u);
            add_at(t2, v, w);
        }
    }
    tangents.assign(4 * n, 0.0f);
    for (size_t i = 0; i < n; ++i) {
        V3 nn = at(normals, i), a = at(t1, i);
        float d = dot(nn, a);
        V3 t = normalise(V3{a.x - nn.x * d, a.y - nn.y * d, a.z - nn.z * d});
        if (dot(t, t) == 0 || !std::isfinite(dot(t, t))) {
            // No tangent from the texture: any unit vector across the normal.
            V3 axis = std::fabs(nn.x) < 0.9f ? V3{1, 0, 0} : V3{0, 1, 0};
            t = normalise(cross(nn, axis));
            if (dot(t, t) == 0 || !std::isfinite(dot(t, t))) t = {1, 0, 0};
        }
        tangents[4 * i] = t.x;
        tangents[4 * i + 1] = t.y;
        tangents[4 * i + 2] = t.z;
        // The fourth component is the handedness: -1 when the accumulated t direction runs against
        // normal x s direction, as with mirrored texture coordinates.
        tangents[4 * i + 3] = dot(cross(nn, a), at(t2, i)) < 0 ? -1.0f : 1.0f;
    }
}

void centre_points(std::vector<float>& points) {
    size_t n = points.size() / 3;
    if (n == 0) return;
    V3 lo = at(points, 0), hi = lo;
    for (size_t i = 1; i < n; ++i) {
        V3 p = at(points, i);
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    // The centre of the bounding box, not the mean: points with x from 2 to 6 move to -2 to 2.
    V3 c{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
    for (size_t i = 0; i < n; ++i) add_at(points, i, V3{-c.x, -c.y, -c.z});
}

// Replaces the triangle list with six indices per triangle: corner e at 2e and, at 2e + 1, the
// corner of the neighbour across edge e that is not on that edge, or the triangle's own opposite
// corner at a border.
void build_adjacency(std::vector<int32_t>& indices) {
    const size_t count = indices.size() / 3;
    // Every edge once per triangle side, grouped by its two points; within a
    // group the sides keep triangle and edge order.
    struct Side {
        uint64_t key;
        uint32_t side;  // triangle * 3 + edge
    };
    std::vector<Side> sides;
    sides.reserve(3 * count);
    for (size_t t = 0; t < count; ++t)
        for (int e = 0; e < 3; ++e) {
            uint32_t a = static_cast<uint32_t>(indices[3 * t + e]);
            uint32_t b = static_cast<uint32_t>(indices[3 * t + (e + 1) % 3]);
            // The smaller point goes in the high half, so both directions of an edge give one key.
            uint64_t key = (static_cast<uint64_t>(std::min(a, b)) << 32) | std::max(a, b);
            sides.push_back({key, static_cast<uint32_t>(3 * t + e)});
        }
    std::sort(sides.begin(), sides.end(),
              [](const Side& x, const Side& y) { return x.key != y.key ? x.key < y.key : x.side < y.side; });
    std::vector<int32_t> adjacency(6 * count);
    for (size_t t = 0; t < count; ++t)
        for (int e = 0; e < 3; ++e) {
            adjacency[6 * t + 2 * e] = indices[3 * t + e];
            adjacency[6 * t + 2 * e + 1] = indices[3 * t + kOpposite[e]];  // a border
        }
    for (size_t g = 0; g < sides.size();) {
        size_t end = g;
        while (end < sides.size() && sides[end].key == sides[g].key) ++end;
        for (size_t s = g; s < end; ++s) {
            uint32_t t = sides[s].side / 3;
            // The pairwise scan sets a side last from the last side of the
            // group that belongs to another triangle.
            size_t k = end;
            while (k > g && sides[k - 1].side / 3 == t) --k;
            // Every side of the group is in this triangle, as for a single border side or a
            // triangle that repeats a point, so the border value stays.
            if (k == g) continue;
            // Example: for a group with sides of triangles 2, 5 and 7, triangles 2 and 5 take 7's
            // far corner, and triangle 7 skips its own side and takes 5's.
            uint32_t other = sides[k - 1].side;
            adjacency[6 * t + 2 * (sides[s].side % 3) + 1] = indices[3 * (other / 3) + kOpposite[other % 3]];
        }
        g = end;
    }
    indices.swap(adjacency);
}

void finish_obj_mesh(ObjMesh& mesh, bool recenter) {
    size_t n = mesh.points.size() / 3;
    // Normals read from the file are kept when there is one for every point; otherwise all are
    // recomputed from the faces.
    if (mesh.normals.size() / 3 < n) averaged_normals(mesh.points, mesh.normals, mesh.indices);
    mesh.normals.resize(3 * n);
    // Tangents need one coordinate pair per point, so a shorter list is dropped and no tangents
    // are made.
    if (mesh.texcoords.size() / 2 < n) mesh.texcoords.clear();
    if (!mesh.texcoords.empty()) {
        mesh.texcoords.resize(2 * n);
        compute_tangents(mesh.points, mesh.normals, mesh.indices, mesh.texcoords, mesh.tangents);
    }
    if (recenter && n > 0) centre_points(mesh.points);
    build_adjacency(mesh.indices);
}

// Appends to the mesh's lists, so it should be given an empty one. Returns false only when the
// name cannot be opened as a regular file or a read fails; a file with no usable statement still
// gives true and an empty mesh.
bool read_obj_file(const char* name, bool recenter, ObjMesh& mesh) {
    // A regular file only: a directory opens as a stream too, and reads as
    // an empty mesh; a FIFO waits for a writer.
    FILE* f = fopen_regular_file(name);
    if (!f) return false;
    std::string text;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return false;
    std::istringstream in(text);
    read_obj_statements(in, mesh);
    finish_obj_mesh(mesh, recenter);
    return true;
}

void print_obj_summary(const char* name, const ObjMesh& mesh) {
    std::printf("Loaded mesh from: %s\n", name);
    std::printf(" %zu points\n", mesh.points.size() / 3);
    // face_lines counts every f statement, including faces that were rejected.
    std::printf(" %d faces\n", mesh.face_lines);
    std::printf(" %zu normals\n", mesh.normals.size() / 3);
    std::printf(" %zu tangents \n", mesh.tangents.size() / 4);
    std::printf(" %zu texture coordinates.\n", mesh.texcoords.size() / 2);
}
