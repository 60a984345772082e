/*
 * Renders a list of layers into one picture, or one picture per frame, written row by row to the
 * picture tape. A layer is a list whose head is a Transform2, or a Map yielding one, that places
 * the unit square in the picture, and whose other elements are Maps convertible to Real4 colour.
 * prepare_layers checks the layers and sizes the shared LayerState from default_raster_size;
 * render_layer_picture then makes one item per colour Map with the rows its square covers, sorts
 * the items by first row and sweeps the rows, keeping an active set ordered by end row. For each
 * row, every active item's span is found by carrying the row's line into the square's (u, v)
 * coordinates, its Map is evaluated along the span through MapDomain and composited into the line
 * buffer, and the line goes to the tape.
 */
#include "maps/layer_render.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "core/builtins.h"
#include "core/lists.h"
#include "core/one_at_a_time.h"
#include "core/typetable.h"
#include "geometry/projective2d.h"
#include "geometry/transform2d.h"
#include "maps/coordinate_maps.h"
#include "pictures/image_builtins.h"
#include "pictures/picture_tape.h"

namespace {

// True for Real4 itself or for a type with a conversion function listed among Real4's conversions.
bool converts_to_colour(int type) {
    if (type == Real4typ) return true;
    for (ConversionNode* c = type_record(Real4typ).conversions; c; c = c->next)
        if (c->source == type && c->convert) return true;
    return false;
}

// The layer's placement: a Transform2, or a Map of one evaluated now with
// no enclosing transform.
Transform2 layer_transform(ListCell* layer, Interpreter* ip) {
    Transform2 t = identity_transform2();
    unsigned char* e = cell_element(layer);
    if (layer->element_type == Transform2typ) {
        std::memcpy(&t, e, sizeof t);
    } else if (MapNode* m = map_node_of(e)) {
        // The enclosing transform is restored afterwards, so the caller's is unchanged.
        Transform2* saved = enclosing_transform2;
        enclosing_transform2 = nullptr;  // the affine identity
        eval_map(m, reinterpret_cast<unsigned char*>(&t), ip);
        enclosing_transform2 = saved;
    }
    return t;
}

// Builds the items of every layer for the current frame.
bool build_layer_items(LayerState& s, ListCell* layers, Interpreter* ip) {
    // Items left from the previous frame (ranimage builds once per frame) are released first.
    free_layer_items(s);
    // Raised below to the largest end row over all layers.
    s.last_row = INT_MIN + 1;
    for (ListCell* c = layers; c; c = c->next) {
        ListCell* layer = list_value(cell_element(c));
        Transform2 t = layer_transform(layer, ip);
        // The layer's transform is loaded into T2Registers, which t2_apply_point uses on the
        // corners below.
        T2Registers.affine = t.affine;
        t2_load(t.m);
        double lo = 0, hi = 0;
        // The unit square's corners mapped into the picture; lo and hi are the least and greatest
        // y, so rows height·lo to height·hi are covered. Height 100 with the square mapped to y in
        // [0.25, 0.75] gives rows 25 to 75.
        const double corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int k = 0; k < 4; ++k) {
            double p[2] = {corners[k][0], corners[k][1]};
            t2_apply_point(p);
            if (k == 0 || p[1] < lo) lo = p[1];
            if (k == 0 || p[1] > hi) hi = p[1];
        }
        int32_t first = truncate_to_int32(s.height * lo), end = truncate_to_int32(s.height * hi);
        if (end > s.last_row) s.last_row = end;
        for (ListCell* m = layer->next; m; m = m->next) {
            MapNode* node = map_node_of(cell_element(m));
            // A reference is taken for the item before colour_map_of and dropped again if no
            // colour Map results.
            retain_map_node(node);
            MapNode* colour = colour_map_of(node, ip);
            if (!colour) {
                release_map_node(node);
                return false;
            }
            // Spans evaluate at positions only, so a pixel-dependent colour Map goes through
            // wrap_raster_resample and the node it yields becomes the item's Map.
            if (colour->dependency_flags & DEP_PIXEL) {
                unsigned char v[8];
                store_map_value(v, colour);
                wrap_raster_resample(v, ip);
                colour = map_node_of(v);
                if (!colour) return false;
            }
            // Every Map of a layer shares the layer's rows and transform.
            s.items.push_back(LayerItem{first, end, t, colour});
        }
    }
    return true;
}

// All channels zero, the start of each row.
void clear_line(LayerState& s) { std::fill(s.line.begin(), s.line.end(), Real4{}); }

void write_blank_rows(LayerState& s, int32_t from, Interpreter* ip) {
    clear_line(s);
    // Writes the rows from the given one to the last as the cleared line, stopping at an error.
    for (int32_t r = from; r < s.height && !error_pending(ip); ++r) tapeline_reals(s.line.data(), s.width, ip);
}

// Per channel 1 - (1 - p)(1 - c): 0.5 over 0.5 gives 0.75, and a zero channel leaves the other as
// it is. The rule is commutative and associative, so the order of the active items does not change
// the result beyond rounding.
void composite(Real4& p, const Real4& c) {
    p.x = p.x + c.x - p.x * c.x;
    p.y = p.y + c.y - p.y * c.y;
    p.z = p.z + c.z - p.z * c.z;
    p.w = p.w + c.w - p.w * c.w;
}

// Paints one item's span of row r into the line.
void render_item_span(LayerState& s, const LayerItem& item, int32_t r, Interpreter* ip) {
    T2Registers.affine = item.transform.affine;
    double abc[3] = {0.0, 1.0, -static_cast<double>(r) / s.height};
    if (!t2_apply_line(item.transform.m, abc)) return;
    const double A = abc[0], B = abc[1], C = abc[2];
    double pts[4];  // the two ends (u, v), (u, v)
    // A line through a corner of the square meets two edges there, and
    // rounding can put both of those hits just outside [0, 1]: hits within
    // a hair of the square count, pulled onto its edge.
    constexpr double kEdgeSlack = 1e-9;
    auto inside = [](double t) { return t >= -kEdgeSlack && t <= 1.0 + kEdgeSlack; };
    auto onto_edge = [](double t) { return std::clamp(t, 0.0, 1.0); };
    // A near 0: v = -C/B is constant, so the span crosses the square from u = 0 to u = 1; C = -0.5
    // with B = 1 gives v = 0.5.
    if (std::fabs(A) < 0.0001) {
        double v = -C / B;
        if (!inside(v)) return;
        v = onto_edge(v);
        pts[0] = 0.0, pts[1] = v, pts[2] = 1.0, pts[3] = v;
    } else if (std::fabs(B) < 0.0001) {
        double u = -C / A;
        if (!inside(u)) return;
        u = onto_edge(u);
        pts[0] = u, pts[1] = 0.0, pts[2] = u, pts[3] = 1.0;
    } else {
        // Otherwise the edges u = 1, v = 1, v = 0 and u = 0 are tried in that order, keeping the
        // first two distinct hits.
        double hits[2][2];
        int n = 0;
        auto hit = [&](double u, double v, double along) {
            if (n >= 2 || !inside(along)) return;
            u = onto_edge(u), v = onto_edge(v);
            // The same corner met on its second edge is no second end.
            if (n == 1 && std::fabs(hits[0][0] - u) <= kEdgeSlack && std::fabs(hits[0][1] - v) <= kEdgeSlack) return;
            hits[n][0] = u;
            hits[n][1] = v;
            ++n;
        };
        // On u = 1 the line gives A + B·v + C = 0, so v = -(C + A)/B; the other three edges are
        // solved alike.
        double v1 = -(C + A) / B;
        hit(1.0, v1, v1);
        double u1 = -(C + B) / A;
        hit(u1, 1.0, u1);
        double u0 = -C / A;
        hit(u0, 0.0, u0);
        double v0 = -C / B;
        hit(0.0, v0, v0);
        if (n < 2) return;
        // The first hit found becomes the second end.
        pts[0] = hits[1][0], pts[1] = hits[1][1], pts[2] = hits[0][0], pts[3] = hits[0][1];
    }
    double x1, x2;
    t2_apply_pair(pts, x1, x2);
    double L[2], R[2], xL, xR;
    // The ends ordered by picture x, each carrying its (u, v).
    if (x1 <= x2) {
        L[0] = pts[0], L[1] = pts[1], R[0] = pts[2], R[1] = pts[3], xL = x1, xR = x2;
    } else {
        L[0] = pts[2], L[1] = pts[3], R[0] = pts[0], R[1] = pts[1], xL = x2, xR = x1;
    }
    // The span lies wholly left or right of the picture.
    if (xR < 0.0 || xL > 1.0) return;
    if (xL < 0.0) {
        // Clipping at x = 0 moves L that fraction toward R: xL = -0.5, xR = 1.5 gives f = 0.25.
        // The right clip below then measures from R: with xL now 0, f = (1 - 1.5)/(0 - 1.5) = 1/3.
        double f = xL / (xL - xR);
        L[0] += (R[0] - L[0]) * f;
        L[1] += (R[1] - L[1]) * f;
        xL = 0.0;
    }
    if (xR > 1.0) {
        double f = (1.0 - xR) / (xL - xR);
        R[0] += (L[0] - R[0]) * f;
        R[1] += (L[1] - R[1]) * f;
        xR = 1.0;
    }
    // Columns p0 up to p1 - 1 are painted, from xL·width truncated; a span narrower than a column
    // can paint nothing.
    int32_t p0 = std::clamp(truncate_to_int32(xL * s.width), 0, s.width);
    int32_t p1 = std::clamp(truncate_to_int32(xR * s.width), 0, s.width);
    if (p1 <= p0) return;
    const double span = (xR - xL) * s.width;
    // (u, v) steps linearly by one column's share of the span, starting at the left end itself.
    const double du = (R[0] - L[0]) / span, dv = (R[1] - L[1]) / span;
    double u = L[0], v = L[1];
    Real4 c;
    for (int32_t x = p0; x < p1; ++x) {
        MapDomain.position2.x = u;
        MapDomain.position2.y = v;
        // When eval_map_if_needed returns 0 the evaluator runs and the colour is taken from the
        // node's result buffer.
        if (!eval_map_if_needed(item.map, reinterpret_cast<unsigned char*>(&c), &s.visitor, ip)) {
            run_map_evaluator(item.map, &s.visitor, ip);
            std::memcpy(&c, item.map->result_buffer, sizeof c);
        }
        composite(s.line[x], c);
        u += du;
        v += dv;
    }
}

// Items from first_active up to active_end are active and kept ordered by end row. Items starting
// by row r join by an insertion step, so the active run stays sorted, and items whose end row is
// at most r then leave from the front. Joining in order relies on the items being sorted by first
// row.
void render_layer_row(LayerState& s, int32_t r, Interpreter* ip) {
    const int32_t n = static_cast<int32_t>(s.items.size());
    // Activate: each new item moves down past the active items that end later.
    while (s.active_end < n && s.items[s.active_end].first_row <= r) {
        for (int32_t j = s.active_end; j > s.first_active && s.items[j - 1].end_row > s.items[j].end_row; --j)
            std::swap(s.items[j - 1], s.items[j]);
        ++s.active_end;
    }
    while (s.first_active < s.active_end && s.items[s.first_active].end_row <= r) ++s.first_active;
    for (int32_t k = s.first_active; k < s.active_end && !error_pending(ip); ++k)
        render_item_span(s, s.items[k], r, ip);
}

// Writes every row of the picture unless an error stops it: blank rows before the first active
// item's start, then painted rows up to last_row, then blank rows to height.
void render_layer_rows(LayerState& s, Interpreter* ip) {
    const int32_t n = static_cast<int32_t>(s.items.size());
    int32_t k = 0;
    while (k < n && s.items[k].end_row < 0) ++k;
    // No item reaches row 0 or later, or the first starts below the picture: all rows are blank.
    if (k == n || s.items[k].first_row > s.height) return write_blank_rows(s, 0, ip);
    s.first_active = k;
    // The first active set is every item starting at or above row 0, sorted by end row so those
    // ending above the picture leave from the front.
    s.active_end = k + 1;
    while (s.active_end < n && s.items[s.active_end].first_row <= 0) ++s.active_end;
    std::stable_sort(s.items.begin() + k, s.items.begin() + s.active_end,
                     [](const LayerItem& a, const LayerItem& b) { return a.end_row < b.end_row; });
    while (s.first_active < s.active_end && s.items[s.first_active].end_row < 0) ++s.first_active;
    if (s.first_active == s.active_end) return write_blank_rows(s, 0, ip);
    // Rows past the picture are never rendered.
    if (s.last_row > s.height) s.last_row = s.height;
    int32_t r = std::max(0, s.items[s.first_active].first_row);
    clear_line(s);
    for (int32_t b = 0; b < r && b < s.height && !error_pending(ip); ++b) tapeline_reals(s.line.data(), s.width, ip);
    // The line is cleared after each tape write so the next row composites onto zeros.
    for (; r < s.last_row && !error_pending(ip); ++r) {
        render_layer_row(s, r, ip);
        tapeline_reals(s.line.data(), s.width, ip);
        clear_line(s);
    }
    write_blank_rows(s, std::max(r, 0), ip);
}

// Steps shared by rimage and ranimage before any file is made: the checks,
// the picture size, the buffers. False after an error (raised).
bool prepare_layers(LayerState& s, ListCell* layers, Interpreter* ip) {
    // maps counts the colour Maps, one item each, so items is reserved once.
    int32_t maps = 0;
    if (!validate_layers(layers, &maps, ip)) return false;
    s.width = default_raster_size.x;
    s.height = default_raster_size.y;
    if (!picture_side_valid(s.width) || !picture_side_valid(s.height)) {
        report_error(ip, 409);
        return false;
    }
    // One Real4 per column, reused for every row.
    s.line.assign(s.width, Real4{});
    s.items.reserve(maps);
    return true;
}

// With no name given, the base is "img", the current time in seconds and an underscore.
std::string picture_base_name(const ArgSlot& slot) {
    std::string name = name_argument(slot);
    if (name.empty()) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "img%d_", static_cast<int>(std::time(nullptr)));
        name = buf;
    }
    return name;
}

// After an error nothing is pushed; otherwise the picture Map from make_picture_map, if one is
// made.
void push_picture(Interpreter* ip) {
    if (error_pending(ip)) return;
    if (MapNode* m = make_picture_map(ip)) {
        unsigned char v[8];
        store_map_value(v, m);
        push_value(ip, Maptyp, v);
    }
}

}  // namespace

// Checks the whole list before anything is drawn and counts the colour Maps. Each element must be
// a list (402), its head a Transform2 or a Map yielding one (261, also for an empty layer), and
// each later element a Map (403) whose type converts to colour (404). An empty list of layers
// passes with zero Maps.
bool validate_layers(ListCell* layers, int32_t* maps, Interpreter* ip) {
    *maps = 0;
    for (ListCell* c = layers; c; c = c->next) {
        if (c->element_type != Listtyp) {
            report_error(ip, 402);
            return false;
        }
        ListCell* layer = list_value(cell_element(c));
        bool placed = false;
        if (layer) {
            if (layer->element_type == Transform2typ) {
                placed = true;
            } else if (layer->element_type == Maptyp) {
                MapNode* m = map_node_of(cell_element(layer));
                placed = m && m->result_type == Transform2typ;
            }
        }
        if (!placed) {
            report_error(ip, 261);
            return false;
        }
        for (ListCell* e = layer->next; e; e = e->next) {
            MapNode* m = e->element_type == Maptyp ? map_node_of(cell_element(e)) : nullptr;
            if (!m) {
                report_error(ip, 403);
                return false;
            }
            if (!converts_to_colour(m->result_type)) {
                report_error(ip, 404);
                return false;
            }
            ++*maps;
        }
    }
    return true;
}

// Drops the reference each item holds; used at each frame's build and after the last frame.
void free_layer_items(LayerState& s) {
    for (LayerItem& item : s.items) release_map_node(item.map);
    s.items.clear();
}

// The tape is opened and closed whether or not the items build. Sorting by first row, then end
// row, is what the row sweep needs to activate items in order; all item Maps are visited together
// once per frame before any row.
void render_layer_picture(LayerState& s, ListCell* layers, Interpreter* ip) {
    inittape(s.width, s.height, ip);
    if (build_layer_items(s, layers, ip)) {
        std::stable_sort(s.items.begin(), s.items.end(), [](const LayerItem& a, const LayerItem& b) {
            return a.first_row != b.first_row ? a.first_row < b.first_row : a.end_row < b.end_row;
        });
        std::vector<MapNode*> roots;
        for (const LayerItem& item : s.items) roots.push_back(item.map);
        visit_map_roots(roots.data(), static_cast<int>(roots.size()), DEP_POSITION2 | DEP_PIXEL, &s.visitor, ip);
        render_layer_rows(s, ip);
    }
    endtape(ip);
}

ZQ_HANDLER(rimage_builtin) {
    // If the turn is not held, every argument is released and nothing is pushed.
    WorkTurn turn(WorkKind::Picture, ip);  // one picture at a time: a second waits
    if (!turn.held()) {
        for (int j = 0; j < argc; ++j) release_value(args[j].type, args[j].value);
        return;
    }
    std::string name = picture_base_name(args[0]);
    // The name argument is done with once read.
    release_value(Stringtyp, args[0].value);
    ListCell* layers = list_value(args[1].value);
    LayerState s;
    if (prepare_layers(s, layers, ip)) {
        tape.picture_name = name;
        render_layer_picture(s, layers, ip);
        free_layer_items(s);
    }
    release_value(Listtyp, args[1].value);
    push_picture(ip);
}

ZQ_HANDLER(ranimage_builtin) {
    WorkTurn turn(WorkKind::Picture, ip);  // one picture at a time: a second waits
    if (!turn.held()) {
        for (int j = 0; j < argc; ++j) release_value(args[j].type, args[j].value);
        return;
    }
    std::string base = picture_base_name(args[0]);
    release_value(Stringtyp, args[0].value);
    ListCell* layers = list_value(args[1].value);
    // The frame bounds are int32 held in 64 bits, so f += step cannot overflow before passing
    // last, even at the largest int32; a step of zero or less becomes 1.
    int64_t first = load_arg<int32_t>(args[2]), last = load_arg<int32_t>(args[3]);
    int64_t step = argc > 4 ? load_arg<int32_t>(args[4]) : 1;
    if (step <= 0) step = 1;
    LayerState s;
    if (prepare_layers(s, layers, ip)) {
        for (int64_t f = first; f <= last && !error_pending(ip); f += step) {
            MapDomain.frame_index = static_cast<int32_t>(f);
            // Each frame sets the domain's frame index and its time, f / frame_rate.
            MapDomain.time = static_cast<double>(f) / frame_rate;
            char number[16];
            // %4.4d pads to at least four digits: frame 7 gives "0007", so base "walk" names
            // "walk0007"; 12345 stays "12345".
            std::snprintf(number, sizeof number, "%4.4d", static_cast<int>(f));
            tape.picture_name = base + number;
            render_layer_picture(s, layers, ip);
        }
        // Items are freed once after the last frame; each build frees the previous frame's.
        free_layer_items(s);
    }
    release_value(Listtyp, args[1].value);
    push_picture(ip);
}

void register_layer_functions() {
    const int M = Maptyp, S = Stringtyp, L = Listtyp, I = Inttyp;
    // rimage takes a name and a list of layers; ranimage adds the first and last frame and an
    // optional step.
    define_function("rimage", M, 2, 2, {S, L}, rimage_builtin, nullptr, TAG_NO_LIFT);
    define_function("ranimage", M, 4, 5, {S, L, I, I, I}, ranimage_builtin, nullptr, TAG_NO_LIFT);
}
