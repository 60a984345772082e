/*
 * Keeps a triangle mesh of vertices, faces, corners and edges. Each face owns a ring of three
 * corners linked by next and prev, each corner sits at one vertex, and each edge joins the two
 * corners that leave its ends towards each other. updateGeometry computes face data, then edge
 * dihedrals, then vertex curvatures, each stage reading the one before. Growth stretches edge rest
 * lengths, relaxes vertices on springs and splits the vertices of largest mean area. Per-face
 * channels diffuse through edge fluxes and are averaged onto vertices. Map values at vertex
 * positions set level, growth, position and colour.
 */
#include "meshes/cell_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/map.h"
#include "core/tuple_values.h"
#include "core/type_indices.h"
#include "numeric/math_functions.h"

namespace ZQDL {

namespace {

inline Vec3f operator+(Vec3f a, Vec3f b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3f operator-(Vec3f a, Vec3f b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3f operator*(Vec3f a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3f operator*(float s, Vec3f a) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3f operator/(Vec3f a, float s) { return {a.x / s, a.y / s, a.z / s}; }
inline float dot(Vec3f a, Vec3f b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3f cross(Vec3f a, Vec3f b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length(Vec3f a) { return std::sqrt(dot(a, a)); }
inline Vec3f normalise(Vec3f a) { return a / length(a); }

// A channel's value on a face: its source when it has one (source >= 0), otherwise its diffused
// value. A negative source means none.
inline float effective(const MeshFace* f, int i) { return f->sources[i] >= 0 ? f->sources[i] : f->values[i]; }

// Angle from a cosine computed in single precision: rounding on flat or
// thin triangles can push it just past 1, which must not become NaN.
inline float angle_of(float cosine) { return static_cast<float>(acos_unit(cosine)); }

// One Map evaluated per element: the graph is refreshed once for the mask,
// then each element sets the 3D position and evaluates the root.
class ElementEval {
public:
    // MapDomain.position3 is saved before any evaluation, and the destructor restores it, so code
    // after an ElementEval's scope sees the position it had before.
    ElementEval(MapNode* map, int32_t mask, Interpreter* ip) : map_(map), ip_(ip), saved_(MapDomain.position3) {
        visit_map_roots(&map_, 1, mask, &visitor_, ip);
    }
    ~ElementEval() { MapDomain.position3 = saved_; }
    const unsigned char* at(Vec3f p) { return at(p.x, p.y, p.z); }
    const unsigned char* at(double x, double y, double z) {
        MapDomain.position3.x = x;
        MapDomain.position3.y = y;
        MapDomain.position3.z = z;
        // Only when eval_map_if_needed returns false is the evaluator run. Either way the value is
        // read from result_buffer, which the next call overwrites.
        if (!eval_map_if_needed(map_, nullptr, &visitor_, ip_)) run_map_evaluator(map_, &visitor_, ip_);
        return map_->result_buffer;
    }
    // Reads the result bytes as a double, so the map must deliver a Real. real3_at reads a Real3
    // and narrows it to floats.
    double real_at(Vec3f p) {
        double r;
        std::memcpy(&r, at(p), sizeof r);
        return r;
    }
    Vec3f real3_at(Vec3f p) {
        Real3 r;
        std::memcpy(&r, at(p), sizeof r);
        return {static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.z)};
    }

private:
    MapNode* map_;
    Interpreter* ip_;
    MapVisitor visitor_{};
    Real3 saved_;
};

// The mean of the three corner positions, where diffuSource samples its map.
Vec3f centroid(const MeshFace* f) {
    const MeshCorner* c = f->head;
    return (c->vertex->position + c->next->vertex->position + c->next->next->vertex->position) / 3.0f;
}

}  // namespace

// The edge's two corners sit at its two ends, so their vertices give its length. An edge missing
// either corner has length 0.
float edge_length(const MeshEdge* e) {
    if (!e->cornerA || !e->cornerB) return 0;
    return length(e->cornerB->vertex->position - e->cornerA->vertex->position);
}

// Corners are reached only through their faces: three per face along next, stopping early at a
// null link.
ZQDLMesh::~ZQDLMesh() {
    for (MeshFace* f : faces) {
        MeshCorner* c = f->head;
        for (int k = 0; k < 3 && c; ++k) {
            MeshCorner* n = c->next;
            delete c;
            c = n;
        }
        delete f;
    }
    for (MeshEdge* e : edges) delete e;
    for (MeshVertex* v : vertices) delete v;
}

// ---- structure --------------------------------------------------------------

void ZQDLMesh::buildStartMesh() {
    // An octahedron with vertices on the unit axes, 8 faces and 12 edges. Every pair in edg must
    // appear as a face side in both directions, because both leaving corners are dereferenced.
    static const float pos[6][3] = {{0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, 0, -1}, {1, 0, 0}, {0, -1, 0}};
    static const int tri[8][3] = {{0, 2, 1}, {0, 3, 2}, {0, 4, 3}, {0, 1, 4},
                                  {5, 1, 2}, {5, 2, 3}, {5, 3, 4}, {5, 4, 1}};
    static const int edg[12][2] = {{0, 2}, {0, 3}, {0, 4}, {0, 1}, {5, 1}, {5, 2},
                                   {5, 3}, {5, 4}, {2, 1}, {3, 2}, {4, 3}, {1, 4}};
    MeshVertex* v[6];
    for (int i = 0; i < 6; ++i) {
        v[i] = new MeshVertex;
        v[i]->mesh = this;
        v[i]->position = {pos[i][0], pos[i][1], pos[i][2]};
        vertices.push_back(v[i]);
    }
    std::vector<MeshCorner*> all;
    for (auto& t : tri) {
        MeshFace* f = new MeshFace;
        MeshCorner* c[3];
        for (int k = 0; k < 3; ++k) {
            c[k] = new MeshCorner;
            c[k]->vertex = v[t[k]];
            c[k]->face = f;
            v[t[k]]->corners.push_back(c[k]);
            all.push_back(c[k]);
        }
        // Closes the ring: for k = 2, next is c[0] and prev is c[1].
        for (int k = 0; k < 3; ++k) {
            c[k]->next = c[(k + 1) % 3];
            c[k]->prev = c[(k + 2) % 3];
        }
        f->head = c[0];
        faces.push_back(f);
    }
    // The corner that leaves vertex a towards vertex b.
    auto leaving = [&](int a, int b) -> MeshCorner* {
        for (MeshCorner* c : all)
            if (c->vertex == v[a] && c->next->vertex == v[b]) return c;
        return nullptr;
    };
    // cornerA leaves p[0] towards p[1] and cornerB the reverse, so an edge's two corners lie in
    // its two faces.
    for (auto& p : edg) {
        MeshEdge* e = new MeshEdge;
        e->cornerA = leaving(p[0], p[1]);
        e->cornerB = leaving(p[1], p[0]);
        e->cornerA->edge = e;
        e->cornerB->edge = e;
        edges.push_back(e);
    }
    updateGeometry();
}

// ---- geometry -----------------------------------------------------------------

void ZQDLMesh::faceGeometry(MeshFace* f) {
    // Each edge vector runs from a corner's vertex to the vertex far_vertex gives for that corner.
    // t, u and v are the lengths of e1, e2 and e0.
    MeshCorner* c0 = f->head;
    MeshCorner* c1 = c0->next;
    MeshCorner* c2 = c1->next;
    auto edge_vector = [](const MeshCorner* c) {
        MeshVertex* far = far_vertex(c);
        return far ? far->position - c->vertex->position : Vec3f{};
    };
    Vec3f e0 = edge_vector(c0), e1 = edge_vector(c1), e2 = edge_vector(c2);
    float t = length(e1), u = length(e2), v = length(e0);
    // The two edge vectors crossed for the normal are chosen by which length is shortest; ties
    // fall to the last case.
    if (t < u && t < v)
        f->normal = normalise(cross(e1, e2));
    else if (u < v && u < t)
        f->normal = normalise(cross(e0, e1));
    else
        f->normal = normalise(cross(e2, e0));
    // Heron's formula: a 3-4-5 triangle gives s = 6 and heron = 6 * 3 * 2 * 1 = 36, so the area is
    // 6.
    f->perimeter = t + u + v;
    float s = f->perimeter / 2;
    float heron = s * (s - t) * (s - u) * (s - v);
    if (!(heron > 0)) heron = heron < 0 ? 0 : heron;  // rounding on thin triangles; NaN stays NaN
    f->area = std::sqrt(heron);
    // Law of cosines: c0's angle lies between the sides of lengths v and u, opposite t. Likewise
    // c1's is opposite u and c2's opposite v.
    c0->angle = angle_of((v * v + u * u - t * t) * 0.5f / (v * u));
    c1->angle = angle_of((v * v + t * t - u * u) * 0.5f / (v * t));
    c2->angle = angle_of((u * u + t * t - v * v) * 0.5f / (u * t));
}

void ZQDLMesh::edgeGeometry(MeshEdge* e) {
    if (!e->cornerA || !e->cornerB) return;
    // The angle between the normals of the edge's two faces: 0 when they are coplanar, and larger
    // as the surface folds. Edges missing a corner keep their old value.
    e->dihedral = std::fabs(angle_of(dot(e->cornerA->face->normal, e->cornerB->face->normal)));
}

// Sums over the corners at the vertex. gauss is the angle deficit over a third of the fan area. At
// an octahedron vertex, θ = 4π/3 and a = 4 * √3/2, so gauss = (2π/3) * 3 / (2√3) ≈ 1.81.
void ZQDLMesh::vertexGeometry(MeshVertex* vx) {
    Vec3f n{};
    float a = 0, theta = 0, l = 0;
    int32_t count = 0, min_valence = 10000;
    for (MeshCorner* c : vx->corners) {
        n = n + c->face->normal;
        a += c->face->area;
        theta += c->angle;
        l += edge_length(c->edge) * c->edge->dihedral;
        ++count;
        // minValence is the fewest corners among the far vertices, or 10000 if none.
        if (MeshVertex* far = far_vertex(c)) {
            int32_t valence = static_cast<int32_t>(far->corners.size());
            if (valence < min_valence) min_valence = valence;
        }
    }
    vx->normal = normalise(n);
    vx->meanCurv = 0.75f * l / a;
    vx->gauss = (6.2831855f - theta) * 3 / a;
    vx->meanArea = a / static_cast<float>(count);
    vx->minValence = min_valence;
    // These ranges only widen. updateGeometry resets them first, but splitVertex's local updates
    // do not.
    if (vx->gauss < minGauss) minGauss = vx->gauss;
    if (vx->gauss > maxGauss) maxGauss = vx->gauss;
    if (vx->meanCurv < minMean) minMean = vx->meanCurv;
    if (vx->meanCurv > maxMean) maxMean = vx->meanCurv;
}

void ZQDLMesh::updateGeometry() {
    minGauss = 10000;
    maxGauss = -10000;
    minMean = 10000;
    maxMean = -10000;
    for (MeshFace* f : faces) faceGeometry(f);
    for (MeshEdge* e : edges) edgeGeometry(e);
    for (MeshVertex* v : vertices) vertexGeometry(v);
}

void ZQDLMesh::fill_arrays(MeshArrays& out) {
    out = MeshArrays{};
    // gauss is drawn as a signed square root over the square root of its largest magnitude, so it
    // falls in [-1, 1]. With maxGauss 4 and minGauss -9 the scale is 3: a vertex at -9 gives -1
    // and one at 4 gives 2/3.
    const float gauss_scale = std::sqrt(std::max(maxGauss, -minGauss));
    int32_t index = 0;
    for (MeshVertex* v : vertices) {
        // Numbered in vertex order here, so the face loop below must come after this one.
        v->index = index++;
        out.positions.insert(out.positions.end(), {v->position.x, v->position.y, v->position.z});
        out.normals.insert(out.normals.end(), {v->normal.x, v->normal.y, v->normal.z});
        out.colours.insert(out.colours.end(), {v->colour.x, v->colour.y, v->colour.z});
        float sg = v->gauss > 0 ? 1.0f : v->gauss < 0 ? -1.0f : 0.0f;
        out.gauss.push_back(sg * std::sqrt(std::fabs(v->gauss)) / gauss_scale);
        out.mean.push_back(v->meanCurv / maxMean);
    }
    for (MeshFace* f : faces) {
        MeshCorner* c = f->head;
        out.indices.insert(out.indices.end(), {static_cast<uint32_t>(c->vertex->index),
                                               static_cast<uint32_t>(c->next->vertex->index),
                                               static_cast<uint32_t>(c->next->next->vertex->index)});
    }
    drawnFaces = static_cast<int32_t>(faces.size());
}

// ---- vertex splitting ------------------------------------------------------------

Vec3f ZQDLMesh::edgePoint(const MeshCorner* k) const {
    // m lies a third of the way to the far vertex. dp and ds are m's heights above the tangent
    // planes at the two ends. The result blends m projected into each plane, two thirds towards
    // the near end. With no far vertex, s = p and the result is p.
    const MeshVertex* pv = k->vertex;
    const MeshVertex* sv = far_vertex(k);
    Vec3f p = pv->position, np = pv->normal;
    Vec3f s = sv ? sv->position : p, ns = sv ? sv->normal : np;
    Vec3f m = p + (s - p) / 3.0f;
    float dp = dot(m - dot(p, np) * np, np);
    float ds = dot(m - dot(s, ns) * ns, ns);
    return 0.66667f * (m - dp * np) + 0.33333f * (m - ds * ns);
}

namespace {

// What a walk around a vertex records: the faces passed, the edges of each
// corner and of its next, the far vertices; and the middle of the fan.
struct Walk {
    std::vector<MeshCorner*> corners;
    std::vector<MeshFace*> faces;
    std::vector<MeshEdge*> edges;
    std::vector<MeshVertex*> far;
};

}  // namespace

// Cuts V's fan between lhs and rhs. V keeps rhs and the corners the first walk passes. lhs and the
// second walk's corners after rhs move to a new vertex J. New triangles T (a, J, V) and U (b, V,
// J) fill the gaps along lhs's and rhs's old edges.
void ZQDLMesh::splitVertex(MeshCorner* lhs, MeshCorner* rhs) {
    if (!lhs || !rhs || lhs->vertex != rhs->vertex) {
        std::printf("face vertices not at same vertex\n");
        return;
    }
    if (lhs == rhs) return;  // a fan of no corners: nothing to split
    MeshVertex* V = lhs->vertex;

    auto walk = [&](MeshCorner* from, MeshCorner* to, Walk& w) -> bool {
        MeshCorner* k = from;
        // Hitting a null rotate, or taking more steps than V's corner count plus one, means lhs
        // and rhs do not bound one closed fan. In that case nothing is changed.
        size_t limit = V->corners.size() + 1;
        for (;;) {
            w.corners.push_back(k);
            w.faces.push_back(k->face);
            w.edges.push_back(k->edge);
            w.edges.push_back(k->next->edge);
            w.far.push_back(far_vertex(k));
            if (k == to) return true;
            k = rotate(k);
            if (!k || w.corners.size() > limit) return false;
        }
    };
    auto middle = [&](const Walk& w) {
        // n counts the walk's steps: 4 steps use corners[2], while 3 steps average corners[1] and
        // corners[2].
        size_t n = w.corners.size() - 1;
        if (n % 2 == 0) return edgePoint(w.corners[n / 2]);
        return (edgePoint(w.corners[(n - 1) / 2]) + edgePoint(w.corners[(n + 1) / 2])) / 2.0f;
    };
    Walk first, second;
    if (!walk(lhs, rhs, first) || !walk(rhs, lhs, second)) return;  // not one closed fan

    // New records.
    MeshVertex* J = new MeshVertex;
    J->mesh = this;
    J->position = V->position;
    J->normal = V->normal;
    J->level = V->level;
    vertices.push_back(J);
    MeshFace* T = new MeshFace;
    MeshFace* U = new MeshFace;
    faces.push_back(T);
    faces.push_back(U);
    MeshEdge* E1 = new MeshEdge;
    MeshEdge* E2 = new MeshEdge;
    MeshEdge* E3 = new MeshEdge;
    edges.push_back(E1);
    edges.push_back(E2);
    edges.push_back(E3);
    MeshCorner *C1 = new MeshCorner, *C2 = new MeshCorner, *C3 = new MeshCorner;
    MeshCorner *D1 = new MeshCorner, *D2 = new MeshCorner, *D3 = new MeshCorner;

    // Taken before any corner moves, while the walks still describe V's old fan.
    Vec3f P1 = middle(first);
    Vec3f P2 = middle(second);
    // Corners R1 ... Rm (lhs included) move to J.
    for (size_t k = 1; k < second.corners.size(); ++k) {
        MeshCorner* c = second.corners[k];
        V->corners.remove(c);
        c->vertex = J;
        J->corners.push_back(c);
    }

    // Read while lhs and rhs still hold their old edges; the joins below pair them with C1 and D1.
    MeshVertex* a = far_vertex(lhs);
    MeshVertex* b = far_vertex(rhs);
    MeshCorner* W = twin(lhs);
    MeshCorner* Wp = twin(rhs);
    MeshEdge* lhsEdge = lhs->edge;
    MeshEdge* rhsEdge = rhs->edge;

    auto ring = [](MeshFace* f, MeshCorner* x, MeshCorner* y, MeshCorner* z) {
        x->next = y, y->next = z, z->next = x;
        x->prev = z, y->prev = x, z->prev = y;
        x->face = y->face = z->face = f;
        f->head = x;
    };
    ring(T, C1, C2, C3);
    ring(U, D1, D2, D3);
    auto place = [](MeshCorner* c, MeshVertex* v) {
        c->vertex = v;
        v->corners.push_back(c);
    };
    place(C1, a);
    place(C2, J);
    place(C3, V);
    place(D1, b);
    place(D2, V);
    place(D3, J);
    auto join = [](MeshEdge* e, MeshCorner* x, MeshCorner* y) {
        e->cornerA = x;
        e->cornerB = y;
        x->edge = e;
        y->edge = e;
    };
    // T sits between lhs's face and W's, and U between Wp's and rhs's. E3, joining C2 and D2, is
    // their shared V-J side.
    join(lhsEdge, lhs, C1);
    join(E1, C3, W);
    join(rhsEdge, rhs, D1);
    join(E2, D3, Wp);
    join(E3, C2, D2);

    V->position = P1;
    J->position = P2;

    // Only the touched part is recomputed, in the order faces, then edges, then vertices.
    faceGeometry(T);
    faceGeometry(U);
    for (const Walk* w : {&first, &second})
        for (MeshFace* f : w->faces) faceGeometry(f);
    edgeGeometry(E1);
    edgeGeometry(E2);
    edgeGeometry(E3);
    for (const Walk* w : {&first, &second})
        for (MeshEdge* e : w->edges) edgeGeometry(e);
    vertexGeometry(V);
    vertexGeometry(J);
    for (const Walk* w : {&first, &second})
        for (MeshVertex* v : w->far)
            if (v) vertexGeometry(v);

    // The new face is a source only when both neighbours are: sources 0.2 and 0.6 give 0.4.
    // Otherwise it gets the mean of the neighbours' effective values and no source.
    auto new_channel = [](MeshFace* f, const MeshFace* n1, const MeshFace* n2, int i) {
        if (n1->sources[i] >= 0 && n2->sources[i] >= 0) {
            f->sources[i] = (n1->sources[i] + n2->sources[i]) / 2;
            f->values[i] = f->sources[i];
        } else {
            f->sources[i] = -1;
            f->values[i] = (effective(n1, i) + effective(n2, i)) / 2;
        }
    };
    for (int i = 0; i < kChannels; ++i) {
        new_channel(T, lhs->face, W->face, i);
        new_channel(U, Wp->face, rhs->face, i);
    }
    // Fluxes are refreshed on the five edges of T and U, and channels on the four vertices around
    // them.
    for (MeshEdge* e : {lhsEdge, E1, rhsEdge, E2, E3}) edgeFluxes(e);
    for (MeshVertex* v : {V, J, a, b}) vertexChannels(v);
}

// Splits across the vertex's shortest edge. s is reached by rotating half the valence from q, so 3
// turns at valence 6. A fan where rotate yields null is left alone.
void ZQDLMesh::optoGrow(MeshVertex* v) {
    MeshCorner* q = nullptr;
    float shortest = __builtin_inff();
    for (MeshCorner* c : v->corners) {
        float l = edge_length(c->edge);
        if (l < shortest) {
            shortest = l;
            q = c;
        }
    }
    if (!q) return;
    MeshCorner* s = q;
    size_t turns = v->corners.size() / 2;
    for (size_t k = 0; k < turns && s; ++k) s = rotate(s);
    if (!s) return;
    splitVertex(q, s);
}

// Only a vertex with meanArea above 0 is chosen. Its area becomes the areaThreshold that
// splittingLoop compares against.
void ZQDLMesh::optoGrowLargest() {
    MeshVertex* best = nullptr;
    float largest = 0;
    for (MeshVertex* v : vertices)
        if (v->meanArea > largest) {
            largest = v->meanArea;
            best = v;
        }
    if (!best) return;
    areaThreshold = largest;
    optoGrow(best);
}

// ---- springs and growth -------------------------------------------------------------

Vec3f ZQDLMesh::springForce(const MeshVertex* v, Vec3f x) const {
    // Each neighbour pushes or pulls along the line to it by rest length minus distance, divided
    // by the corner count. At rest length 1.2 and distance 1, the push away is 0.2 / c.
    Vec3f force{};
    float c = static_cast<float>(v->corners.size());
    for (MeshCorner* k : v->corners) {
        MeshVertex* far = far_vertex(k);
        if (!far) continue;
        Vec3f d = x - far->position;
        float l = length(d);
        force = force + (d / l) * (k->edge->restLength - l) / c;
    }
    return force + 0.001f * v->normal;
}

void ZQDLMesh::relaxStep(MeshVertex* v) {
    struct State {
        Vec3f x, w;
    };
    // A damped oscillator for this vertex alone, x' = w and w' = 8F(x) - w, advanced one unit step
    // by fourth-order Runge-Kutta. Neighbours stay fixed during the step.
    auto derivative = [&](State y) { return State{y.w, 8.0f * springForce(v, y.x) - y.w}; };
    auto step = [](State y, State k, float h) { return State{y.x + h * k.x, y.w + h * k.w}; };
    State y{v->position, v->velocity};
    State k1 = derivative(y);
    State k2 = derivative(step(y, k1, 0.5f));
    State k3 = derivative(step(y, k2, 0.5f));
    State k4 = derivative(step(y, k3, 1.0f));
    v->position = y.x + (k1.x + 2.0f * k2.x + 2.0f * k3.x + k4.x) / 6.0f;
    v->velocity = y.w + (k1.w + 2.0f * k2.w + 2.0f * k3.w + k4.w) / 6.0f;
}

void ZQDLMesh::markMoved(MeshVertex* v) {
    if (v->moved) return;
    v->moved = true;
    relaxList_.push_back(v);
}

void ZQDLMesh::relaxationPasses(bool geometry_and_upload) {
    // At most 50 passes. Rest 1.1 at length 1.0 gives 0.1 and passes. A zero length gives NaN or
    // infinity and fails.
    for (int pass = 0; pass < 50; ++pass) {
        for (MeshVertex* v : relaxList_) relaxStep(v);
        bool converged = true;
        for (MeshEdge* e : edges) {
            float l = edge_length(e);
            if (!(std::fabs(e->restLength - l) / l <= 0.1f)) {
                converged = false;
                break;
            }
        }
        if (geometry_and_upload) {
            updateGeometry();
            upload();
        }
        if (converged) break;
    }
    // The moved flags stay set; levelGrow and growDiffu clear them before marking.
    relaxList_.clear();
}

void ZQDLMesh::splittingLoop(bool upload_each) {
    for (;;) {
        MeshVertex* best = nullptr;
        float largest = 0;
        for (MeshVertex* v : vertices)
            if (v->meanArea > largest) {
                largest = v->meanArea;
                best = v;
            }
        // Each split recomputes the local mean areas, so the next search sees the smaller fans.
        if (!best || !(best->meanArea > areaThreshold)) return;
        optoGrow(best);
        if (upload_each) upload();
    }
}

void ZQDLMesh::levelGrow() {
    relaxList_.clear();
    for (MeshVertex* v : vertices) {
        v->moved = false;
        v->velocity = {};
    }
    // Rest lengths start at the current lengths and stretch by 1 plus the absolute mean level of
    // the edge's ends. Levels 0.3 and 0.1 give u = 0.2 and a rest length of 1.2L.
    for (MeshEdge* e : edges) {
        e->restLength = edge_length(e);
        float u = std::fabs((e->cornerA->vertex->level + e->cornerB->vertex->level) / 2);
        if (u > 0.01f) {
            e->restLength = (1 + u) * e->restLength;
            markMoved(e->cornerA->vertex);
            markMoved(e->cornerB->vertex);
        }
    }
    // relaxationPasses(false) leaves geometry stale, so updateGeometry must run before
    // splittingLoop reads meanArea.
    relaxationPasses(false);
    updateGeometry();
    splittingLoop(false);
}

void ZQDLMesh::growDiffu(MapNode* map, Interpreter* ip) {
    const bool vector = map->result_type == Real3typ;
    ElementEval eval(map, 0x7FFFFFFF, ip);
    // Vertex channels are brought up to date before the map is evaluated.
    for (MeshVertex* v : vertices) vertexChannels(v);
    relaxList_.clear();
    for (MeshVertex* v : vertices) {
        v->moved = false;
        v->velocity = {};
        currentVertex = v;
        if (vector)
            v->growthVector = eval.real3_at(v->position);
        else
            v->growthValue = static_cast<float>(eval.real_at(v->position));
    }
    for (MeshEdge* e : edges) {
        MeshVertex* A = e->cornerA->vertex;
        MeshVertex* B = e->cornerB->vertex;
        float L = edge_length(e);
        e->restLength = L;
        Vec3f dir = (B->position - A->position) / L;
        float gA, gB;
        // Vector growth is projected onto the edge direction. Either way, w is the mean of both
        // magnitudes: 0.1 and -0.3 give w = 0.2 and a rest length of 1.2L.
        if (vector) {
            gB = dot(dir, B->growthVector);
            gA = std::fabs(dot(dir, A->growthVector));
        } else {
            gB = B->growthValue;
            gA = std::fabs(A->growthValue);
        }
        float w = (std::fabs(gB) + gA) / 2;
        if (w > 0.01f) {
            e->restLength = (1 + w) * L;
            markMoved(A);
            markMoved(B);
        }
    }
    relaxationPasses(true);
    splittingLoop(true);
}

void ZQDLMesh::growLevel(MapNode* map, Interpreter* ip) {
    ElementEval eval(map, DEP_POSITION3, ip);
    for (MeshVertex* v : vertices) v->level = static_cast<float>(eval.real_at(v->position));
}

void ZQDLMesh::applyMap(MapNode* map, Interpreter* ip) {
    {
        // The inner scope restores MapDomain.position3 before updateGeometry runs. Each vertex
        // moves by the map's value at its old position.
        ElementEval eval(map, DEP_POSITION3, ip);
        for (MeshVertex* v : vertices) v->position = v->position + eval.real3_at(v->position);
    }
    updateGeometry();
}

void ZQDLMesh::setMeshColor(MapNode* map, Interpreter* ip) {
    ElementEval eval(map, DEP_POSITION3, ip);
    for (MeshVertex* v : vertices) v->colour = eval.real3_at(v->position);
}

// ---- diffusion ---------------------------------------------------------------------

void ZQDLMesh::edgeFlux(MeshEdge* e, int i) {
    MeshCorner* A = e->cornerA;
    MeshCorner* B = e->cornerB;
    if (!A || !B || !A->face || !B->face) return;
    float L = length(B->vertex->position - A->vertex->position);
    // Half the sum of L over each face's perimeter, times A's value minus B's. L = 1, perimeters 3
    // and values 1 and 0 give F = 1/3. Edges missing a corner or face keep their old fluxes.
    float F = (L / B->face->perimeter + L / A->face->perimeter) * 0.5f * (effective(A->face, i) - effective(B->face, i));
    A->flux[i] = F;
    B->flux[i] = -F;
}

void ZQDLMesh::edgeFluxes(MeshEdge* e) {
    for (int i = 0; i < kChannels; ++i) edgeFlux(e, i);
}

// The value is the angle-weighted mean of the adjacent faces. The gradient sums each corner's flux
// times the normal crossed with the unit direction to the far vertex.
void ZQDLMesh::vertexChannel(MeshVertex* v, int i) {
    float weighted = 0, angles = 0;
    Vec3f gradient{};
    for (MeshCorner* c : v->corners) {
        weighted += c->angle * effective(c->face, i);
        angles += c->angle;
        MeshVertex* far = far_vertex(c);
        if (!far) continue;
        Vec3f dir = normalise(far->position - v->position);
        gradient = gradient + cross(v->normal, dir) * c->flux[i];
    }
    v->values[i] = weighted / angles;
    v->gradients[i] = gradient;
}

void ZQDLMesh::vertexChannels(MeshVertex* v) {
    for (int i = 0; i < kChannels; ++i) vertexChannel(v, i);
}

void ZQDLMesh::diffuSource(int i, MapNode* map, Interpreter* ip) {
    {
        ElementEval eval(map, DEP_POSITION3, ip);
        for (MeshFace* f : faces) {
            // A value of 0 or more pins the face as a source at that value. A negative value
            // clears the source and keeps the face's value.
            float s = static_cast<float>(eval.real_at(centroid(f)));
            f->sources[i] = s;
            if (s >= 0) f->values[i] = s;
        }
    }
    for (MeshEdge* e : edges) edgeFlux(e, i);
    for (MeshVertex* v : vertices) vertexChannel(v, i);
}

void ZQDLMesh::unSource(int i) {
    // Each source becomes the face's plain value, so diffusion carries on from it.
    for (MeshFace* f : faces)
        if (f->sources[i] >= 0) {
            f->values[i] = f->sources[i];
            f->sources[i] = -1;
        }
    for (MeshEdge* e : edges) edgeFlux(e, i);
    for (MeshVertex* v : vertices) vertexChannel(v, i);
}

// One explicit step of size h, using fluxes computed before any face changes. Returns the smallest
// face value, capped at 1: values 0.4 and 1.5 give 0.4.
float ZQDLMesh::runDiffusion(int i, float h) {
    for (MeshEdge* e : edges) edgeFlux(e, i);
    float smallest = 1;
    for (MeshFace* f : faces) {
        if (f->sources[i] >= 0) {
            f->values[i] = f->sources[i];
        } else {
            MeshCorner* c = f->head;
            float out = c->flux[i] + c->next->flux[i] + c->next->next->flux[i];
            f->values[i] = f->values[i] - h * out;
        }
        if (f->values[i] < smallest) smallest = f->values[i];
    }
    return smallest;
}

void ZQDLMesh::setColorDiffuse(MapNode* map, int i, int j, int k, Interpreter* ip) {
    ElementEval eval(map, DEP_POSITION3, ip);
    for (MeshVertex* v : vertices) {
        float wi = 0, wj = 0, wk = 0, angles = 0;
        for (MeshCorner* c : v->corners) {
            wi += c->angle * effective(c->face, i);
            wj += c->angle * effective(c->face, j);
            wk += c->angle * effective(c->face, k);
            angles += c->angle;
        }
        // The map is evaluated at the point made of the angle-weighted channel values i, j and k,
        // not at the vertex position.
        v->colour = eval.real3_at(Vec3f{wi / angles, wj / angles, wk / angles});
    }
}

}  // namespace ZQDL
