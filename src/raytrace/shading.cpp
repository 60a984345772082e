/*
 * Turns shading descriptions, lists of entries each led by an integer code, into linked records
 * that the renderer evaluates, then prepares those records across the object tree. convert_shading
 * sets the camera object and walks the tree. It passes each attribute slot to convert_slot, which
 * reuses a memoised chain for a list seen before or else calls build_shading. build_shading
 * converts one entry at a time through convert_entry, and each argument goes through classify_arg
 * into the shared `arg`. Records come from three pools. The exported passes then fill empty slots
 * from parents, fold record codes into flags and spread a light bit downwards.
 */
#include "raytrace/shading.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/base_types.h"
#include "core/handler_io.h"
#include "core/lists.h"
#include "core/map.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "core/tuple_values.h"
#include "raytrace/scene.h"
#include "raytrace/solid.h"

namespace {

// Each pool's initialiser stamps a fresh record with its kind's code; the slat code carries only
// the 0x8000 bit, which mark_record tests before following arguments.
void init_slat(void* r) {
    auto* s = static_cast<Slat*>(r);
    s->code = 0x8000;
}
void init_snd(void* r) { static_cast<Snd*>(r)->code = 0x40000000; }
void init_tnd(void* r) { static_cast<Tnd*>(r)->code = 0x20000000; }

// At most this many converted lists are remembered; beyond it convert_slot sets error 301.
constexpr int kMemoLimit = 8000;
// Pairs of source list and converted chain, searched linearly, so a list shared by several objects
// is converted once and its chain shared between them.
std::vector<std::pair<const ListCell*, void*>> memo;
// Maps created here by conversion or raster wrapping, all released together by
// release_conversion_maps.
std::vector<MapNode*> conversion_maps;

// The value of the argument last classified.
struct Classified {
    double number = 0;
    Real3 colour{};
    SolidNode* solid = nullptr;
    ListCell* list = nullptr;
    MapNode* map = nullptr;
};
// classify_arg writes only the member that matches the class it returns, so a caller must read it
// before classifying the next argument.
Classified arg;
// Set by convert_shading before any conversion; eye-space points and object lookups both read it.
Obj* camera_obj = nullptr;

enum ArgClass { ABSENT, NUMBER, COLOUR, OBJECT, LIST, SCALAR_MAP, COLOUR_MAP, COMPLEX_MAP };

bool converts(int target, int source) {
    for (ConversionNode* c = type_record(target).conversions; c; c = c->next)
        if (c->source == source && c->convert) return true;
    return false;
}

// A Map of another result type as a Map of `target`, kept for release after
// the render; null without a conversion.
MapNode* converted_map(MapNode* m, int target) {
    // The first usable conversion from the Map's result type builds a one-argument Map applying
    // it. The source is retained for the new Map and released again if creation fails.
    for (ConversionNode* c = type_record(target).conversions; c; c = c->next) {
        if (c->source != m->result_type || !c->convert) continue;
        unsigned char v[8];
        store_map_value(v, m);
        ArgSlot slot{static_cast<int16_t>(Maptyp), v};
        retain_map_node(m);
        MapNode* w = make_map(target, 1, &slot, 0, c->convert, nullptr, nullptr, nullptr, 0);
        if (!w) {
            release_map_node(m);
            return nullptr;
        }
        conversion_maps.push_back(w);
        return w;
    }
    return nullptr;
}

MapNode* raster_wrapped(MapNode* m) {
    // Only Maps that depend on the pixel are wrapped into a resampling Map and recorded for
    // release; a null result makes the argument absent in classify_arg.
    if (!(m->dependency_flags & DEP_PIXEL)) return m;
    retain_map_node(m);
    unsigned char v[8];
    store_map_value(v, m);
    wrap_raster_resample(v, nullptr);
    MapNode* w = map_node_of(v);
    if (w) conversion_maps.push_back(w);
    return w;
}

ArgClass classify_arg(const ListCell* entry, int i) {
    // The entry's first cell holds its code, so argument i is the (i+1)th cell after it; running
    // out of cells means the argument is absent.
    const ListCell* c = entry ? entry->next : nullptr;
    for (int k = 0; k < i && c; ++k) c = c->next;
    if (!c) return ABSENT;
    unsigned char* v = cell_element(const_cast<ListCell*>(c));
    int t = c->element_type;
    if (t == Inttyp) {
        arg.number = read_int(v);
        return NUMBER;
    }
    if (t == Realtyp) {
        std::memcpy(&arg.number, v, sizeof(double));
        return NUMBER;
    }
    if (t == Real3typ) {
        std::memcpy(&arg.colour, v, sizeof arg.colour);
        return COLOUR;
    }
    if (t == Solidtyp) {
        arg.solid = solid_node_of(v);
        return OBJECT;
    }
    if (t == Listtyp) {
        arg.list = list_value(v);
        return LIST;
    }
    // Maps are classed by result type: Real3, Real and Complex directly, any other type only
    // through a conversion to Real3 (tried first) or Real, else absent.
    if (t != Maptyp) return ABSENT;
    MapNode* m = map_node_of(v);
    if (!m) return ABSENT;
    ArgClass cls;
    if (m->result_type == Real3typ) {
        cls = COLOUR_MAP;
    } else if (m->result_type == Realtyp) {
        cls = SCALAR_MAP;
    } else if (m->result_type == Complextyp) {
        cls = COMPLEX_MAP;
    } else if (converts(Real3typ, m->result_type)) {
        m = converted_map(m, Real3typ);
        cls = COLOUR_MAP;
    } else if (converts(Realtyp, m->result_type)) {
        m = converted_map(m, Realtyp);
        cls = SCALAR_MAP;
    } else {
        return ABSENT;
    }
    if (!m) return ABSENT;
    m = raster_wrapped(m);
    if (!m) return ABSENT;
    arg.map = m;
    return cls;
}

// Takes the Map of the last classification. The owner goes in third_arg, where eval_shading_map
// finds the object whose inverse matrix gives the local position.
Slat* map_node(Obj* owner, int32_t code) {
    Slat* s = new_slat();
    s->code = code;
    s->map = arg.map;
    s->third_arg = owner;
    s->next = s->first_arg = s->second_arg = s->fourth_arg = s->radius = nullptr;
    return s;
}

// A direction skips the translation column, so it is turned by the camera matrix but not moved.
void eye_point(const Real3& p, double out[3], bool direction) {
    const double* m = camera_obj->matrix->m;
    for (int r = 0; r < 3; ++r)
        out[r] = m[4 * r] * p.x + m[4 * r + 1] * p.y + m[4 * r + 2] * p.z + (direction ? 0.0 : m[4 * r + 3]);
}

Tnd* eye_tnd(const Real3& p, bool direction) {
    double e[3];
    eye_point(p, e, direction);
    return new_tnd(e[0], e[1], e[2]);
}

int build_shading(ListCell* list, void** out, Obj* owner);

// Fails the entry: the argument's class and the entry's error.
bool refuse(int i, int cls, int code) {
    // Sets render_error and returns false, so a caller can return the result directly.
    std::printf("PTYP( src, %d )  %8d\n", i, cls);
    render_error = code;
    return false;
}

// One argument slot by the allowed classes: n number, c colour, l list,
// s scalar map, k colour map. Returns false after refusing.
bool fill(const ListCell* e, int i, void** field, const char* allowed, Obj* owner, int err, int& uses_map) {
    // An absent argument leaves the field null and succeeds. A list is converted recursively and
    // succeeds only while no error is set. A class missing from `allowed` is refused with err.
    // uses_map is raised for Maps and for nested lists that use them.
    ArgClass cls = classify_arg(e, i);
    auto ok = [&](char k) { return std::strchr(allowed, k) != nullptr; };
    switch (cls) {
        case ABSENT: *field = nullptr; return true;
        case NUMBER:
            if (!ok('n')) break;
            *field = new_snd(arg.number);
            return true;
        case COLOUR:
            if (!ok('c')) break;
            *field = new_tnd(arg.colour.x, arg.colour.y, arg.colour.z);
            return true;
        case LIST:
            if (!ok('l')) break;
            uses_map |= build_shading(arg.list, field, owner);
            return render_error == 0;
        case SCALAR_MAP:
            if (!ok('s')) break;
            *field = map_node(owner, 0xa80f);
            uses_map = 1;
            return true;
        case COLOUR_MAP:
            if (!ok('k')) break;
            *field = map_node(owner, 0xa40f);
            uses_map = 1;
            return true;
        default: break;
    }
    return refuse(i, cls, err);
}

Slat* fresh_slat(int32_t code) {
    Slat* s = new_slat();
    s->code = code;
    s->flags = 0;
    s->next = s->first_arg = s->second_arg = s->third_arg = s->fourth_arg = s->radius = nullptr;
    return s;
}

// Converts one entry; *made is its record or null. Returns the Map result,
// or -1 on an error.
int convert_entry(const ListCell* cell, void** made, Obj* owner) {
    *made = nullptr;
    // An entry is itself a list whose first cell is the integer code; a cell that is not a list,
    // or that lacks the code, reaches the default case through -1.
    const ListCell* e = cell->element_type == Listtyp ? list_value(cell_element(const_cast<ListCell*>(cell))) : nullptr;
    int32_t code = 0;
    bool has_code = e && e->element_type == Inttyp;
    if (has_code) code = read_int(cell_element(const_cast<ListCell*>(e)));
    int uses = 0;
    auto fail = [] { return -1; };
    switch (has_code ? code : -1) {
        case 540:
        case 1052:
        case 1564:
        case 2076:
        case 9: {
            // Entry codes 540, 1052, 1564, 2076 and 9 give the diffuse, specular, reflect, refract
            // and glass record codes of the header's enum. Errors are 303 for 540, 304 for 1052
            // and 305 for the rest.
            int32_t slat_code = code == 540 ? 0x8414 : code == 1052 ? 0x8814 : code == 1564 ? 0x8c14 : code == 2076 ? 0x49014 : 0x4d40c;
            int err = code == 540 ? 303 : code == 1052 ? 304 : 305;
            Slat* s = fresh_slat(slat_code);
            *made = s;
            if (!fill(e, 0, &s->first_arg, "nls", owner, err, uses)) return fail();
            if (!fill(e, 1, &s->second_arg, "clk", owner, err, uses)) return fail();
            if (code == 540) {
                if (!fill(e, 2, &s->third_arg, "clk", owner, err, uses)) return fail();
            } else if (code == 1052) {
                if (!fill(e, 2, &s->third_arg, "nls", owner, err, uses)) return fail();
            } else {
                // For the three secondary kinds, the third argument is an object. Absent means the
                // camera object, a solid is looked up in the camera object's subtree and its
                // object flagged with 0x1000000, and an unfound solid gives error 310.
                ArgClass cls = classify_arg(e, 2);
                if (cls == ABSENT) {
                    s->third_arg = camera_obj;
                } else if (cls == OBJECT) {
                    Obj* o = find_object(arg.solid, camera_obj);
                    if (!o) {
                        render_error = 310;
                        return fail();
                    }
                    o->flags |= 0x1000000;
                    s->third_arg = o;
                } else {
                    refuse(2, cls, err);
                    return fail();
                }
            }
            if (!fill(e, 3, &s->fourth_arg, "l", owner, err, uses)) return fail();
            return uses;
        }
        case 3592:
        case 3593:
        case 3594:
        case 4104:
        case 4105:
        case 4106:
        case 8980: {
            // These seven codes share one layout and error 308. An absent first argument becomes
            // scalar 1, an absent second becomes colour (1,1,1), and the third is a point taken to
            // eye space (blank Real3 when absent) or a nested list.
            int32_t slat_code = code == 3592 ? 0x9c00 : code == 3593 ? 0xc400 : code == 3594 ? 0xc800 : code == 4104 ? 0xa000
                              : code == 4105 ? 0xcc00 : code == 4106 ? 0xd000 : 0xdc00;
            Slat* s = fresh_slat(slat_code);
            *made = s;
            if (classify_arg(e, 0) == ABSENT)
                s->first_arg = new_snd(1.0);
            else if (!fill(e, 0, &s->first_arg, "nls", owner, 308, uses))
                return fail();
            if (classify_arg(e, 1) == ABSENT)
                s->second_arg = new_tnd(1, 1, 1);
            else if (!fill(e, 1, &s->second_arg, "clk", owner, 308, uses))
                return fail();
            ArgClass cls = classify_arg(e, 2);
            if (cls == ABSENT) {
                s->third_arg = eye_tnd(blank<Real3>(), false);
            } else if (cls == COLOUR) {
                s->third_arg = eye_tnd(arg.colour, false);
            } else if (cls == LIST) {
                uses |= build_shading(arg.list, &s->third_arg, owner);
                if (render_error) return fail();
            } else {
                refuse(2, cls, 308);
                return fail();
            }
            // fourth_arg is the camera object unless an object argument replaces it; a number is
            // kept as radius instead, and any other class leaves both as set.
            cls = classify_arg(e, 3);
            s->fourth_arg = camera_obj;
            if (cls == NUMBER) {
                s->radius = new_snd(arg.number);
            } else if (cls == OBJECT) {
                Obj* o = find_object(arg.solid, camera_obj);
                if (!o) {
                    render_error = 308;
                    return fail();
                }
                o->flags |= 0x1000000;
                s->fourth_arg = o;
            }
            return uses;
        }
        case 8: {
            Slat* s = fresh_slat(0xd800);
            *made = s;
            ArgClass cls = classify_arg(e, 0);
            // The first number is divided by π and made positive, with a small offset keeping it
            // above zero: 1.5708 gives about 0.5. The second is made positive plus 1e-6.
            if (cls == NUMBER)
                s->first_arg = new_snd(std::fabs(arg.number / 3.1415926536) + 1e-8);
            else if (cls != ABSENT)
                return refuse(0, cls, 312), fail();
            cls = classify_arg(e, 1);
            if (cls == NUMBER)
                s->second_arg = new_snd(std::fabs(arg.number) + 1e-6);
            else if (cls != ABSENT)
                return refuse(1, cls, 312), fail();
            cls = classify_arg(e, 2);
            if (cls == ABSENT)
                s->third_arg = eye_tnd(blank<Real3>(), false);
            else if (cls == COLOUR)
                s->third_arg = eye_tnd(arg.colour, false);
            else
                return refuse(2, cls, 312), fail();
            cls = classify_arg(e, 3);
            // The axis defaults to +z before it is taken into eye space.
            Real3 dir = blank<Real3>();
            dir.z = 1;
            if (cls == COLOUR)
                dir = arg.colour;
            else if (cls != ABSENT)
                return refuse(3, cls, 312), fail();
            // The cone is measured by the cosine with the axis, so the axis
            // must be a unit vector in eye space whatever its given length
            // or the camera's scale; a zero axis has no direction at all.
            double axis[3];
            eye_point(dir, axis, true);
            double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
            if (!(length > 0.0) || !std::isfinite(length)) return refuse(3, cls, 312), fail();
            s->fourth_arg = new_tnd(axis[0] / length, axis[1] / length, axis[2] / length);
            // This kind never uses a Map, so it reports 0.
            return 0;
        }
        case 7: {
            ArgClass cls = classify_arg(e, 0);
            // The bump record carries the Map and owner as map_node does, and always reports Map
            // use.
            if (cls != COLOUR_MAP && cls != COMPLEX_MAP) return refuse(0, cls, 307), fail();
            Slat* s = fresh_slat(0xb4cf);
            s->map = arg.map;
            s->third_arg = owner;
            *made = s;
            return 1;
        }
        default:
            // An unknown code prints a message and makes no record; the list's later entries are
            // still converted.
            std::printf("SLTYP( src ) %8d\n", has_code ? code : 0);
            return 0;
    }
}

int build_shading(ListCell* list, void** out, Obj* owner) {
    *out = nullptr;
    int uses = 0;
    // link always points at the next field to fill, first *out and then each new record's next, so
    // records are chained in list order.
    void** link = out;
    for (ListCell* c = list; c; c = c->next) {
        // A single-record entry (refractx, trnsclr) ends the list.
        const ListCell* e = c->element_type == Listtyp ? list_value(cell_element(c)) : nullptr;
        int32_t code = e && e->element_type == Inttyp ? read_int(cell_element(const_cast<ListCell*>(e))) : -1;
        // Code 5 accepts a number or a scalar Map, code 6 a colour or a colour Map; either becomes
        // the record at link, refused otherwise with 311 or 306.
        if (code == 5 || code == 6) {
            ArgClass cls = classify_arg(e, 0);
            if (cls == ABSENT) {
                *link = nullptr;
            } else if (cls == NUMBER && code == 5) {
                *link = new_snd(arg.number);
            } else if (cls == COLOUR && code == 6) {
                *link = new_tnd(arg.colour.x, arg.colour.y, arg.colour.z);
            } else if (cls == SCALAR_MAP && code == 5) {
                *link = map_node(owner, 0xa80f);
                uses = 1;
            } else if (cls == COLOUR_MAP && code == 6) {
                *link = map_node(owner, 0xa40f);
                uses = 1;
            } else {
                refuse(0, cls, code == 5 ? 311 : 306);
                return 0;
            }
            return uses;
        }
        void* made;
        int r = convert_entry(c, &made, owner);
        // On failure the partial record is still linked and 0 is returned; callers see the failure
        // through render_error.
        if (r < 0) {
            if (made) *link = made;
            return 0;
        }
        uses |= r;
        // An entry that made nothing leaves the chain and link unchanged.
        if (made) {
            *link = made;
            link = &static_cast<RecordHead*>(made)->next;
            *link = nullptr;
        }
    }
    return uses;
}

void convert_slot(Obj* o, void** slot, int32_t flag) {
    // The object's flag is raised for any slot holding a list, before the memo or conversion is
    // consulted.
    if (!*slot || render_error) return;
    o->flags |= flag;
    auto* list = static_cast<ListCell*>(*slot);
    for (auto& [l, rec] : memo)
        if (l == list) {
            *slot = rec;
            return;
        }
    void* rec = nullptr;
    int uses = build_shading(list, &rec, o);
    *slot = rec;
    if (render_error || !rec) return;
    // A chain that uses Maps is never memoised, since its Map nodes carry this object as owner;
    // the object is flagged with 0x800000 instead.
    if (uses) {
        o->flags |= 0x800000;
        return;
    }
    // The limit is checked before storing, so the memo stops growing at one past kMemoLimit.
    if (static_cast<int>(memo.size()) > kMemoLimit) {
        render_error = 301;
        return;
    }
    memo.emplace_back(list, rec);
}

// Cubes and kind 50 have a sixth part slot; every other kind has five.
bool has_sixth_slot(const Obj* o) { return o->kind == SOLID_CUBE || o->kind == 50; }

}  // namespace

RecordPool slat_pool{"SLAT", sizeof(Slat), 10, init_slat, nullptr, 0};
RecordPool snd_pool{"SND", sizeof(Snd), 10, init_snd, nullptr, 0};
RecordPool tnd_pool{"TND", sizeof(Tnd), 10, init_tnd, nullptr, 0};

Slat* new_slat() {
    // Only map and flags are cleared on each take; a caller sets every other field, as fresh_slat
    // and map_node do.
    Slat* s = static_cast<Slat*>(take_record(slat_pool));
    s->map = nullptr;
    s->flags = 0;
    return s;
}

Snd* new_snd(double value) {
    Snd* s = static_cast<Snd*>(take_record(snd_pool));
    s->next = nullptr;
    s->value = value;
    return s;
}

Tnd* new_tnd(double x, double y, double z) {
    Tnd* t = static_cast<Tnd*>(take_record(tnd_pool));
    t->next = nullptr;
    t->x = x;
    t->y = y;
    t->z = z;
    return t;
}

void reset_shading_memo() { memo.clear(); }

void release_conversion_maps() {
    for (MapNode* m : conversion_maps) release_map_node(m);
    conversion_maps.clear();
}

Obj* find_object(const void* source, Obj* tree) {
    // Depth first over children, returning the first object whose source matches; the tree's root
    // is tested first.
    if (!tree) return nullptr;
    if (tree->source == source) return tree;
    for (Obj* c = tree->children; c; c = c->next)
        if (Obj* f = find_object(source, c)) return f;
    return nullptr;
}

void convert_shading(Obj* o, Obj* camera) {
    // camera_obj is set before any slot is converted. Child conversion stops as soon as
    // render_error is set, although the current object's slots are all attempted.
    camera_obj = camera;
    convert_slot(o, &o->refrind, 0x100000);
    convert_slot(o, &o->transcol, 0x100000);
    convert_slot(o, &o->light, 0x400000);
    for (int i = 0; i < 5; ++i) convert_slot(o, &o->part_slots[i], 0x200000);
    convert_slot(o, &o->nshad, 0x200000);
    convert_slot(o, &o->base_shading, 0x200000);
    convert_slot(o, &o->oshad, 0x200000);
    if (has_sixth_slot(o)) convert_slot(o, &o->part_slots[5], 0x200000);
    for (Obj* c = o->children; c && !render_error; c = c->next) convert_shading(c, camera);
}

// ---- flag folding and inheritance -----------------------------------------------------

int32_t mark_record(void* record) {
    auto* r = static_cast<RecordHead*>(record);
    // Null and the 0x80000000 code give 0.
    if (!r || r->code == static_cast<int32_t>(0x80000000u)) return 0;
    // The 0x20000 bit marks a record as visited, so shared records are folded once and cycles end.
    // A record's flags gather its own code, and for slats (code bit 0x8000) its four arguments',
    // plus its whole next chain. The returned value drops the visit bit.
    if (!(r->flags & 0x20000)) {
        r->flags |= r->code | 0x20000;
        if (r->code & 0x8000) {
            auto* s = static_cast<Slat*>(record);
            r->flags |= mark_record(s->first_arg) | mark_record(s->second_arg) | mark_record(s->third_arg) |
                        mark_record(s->fourth_arg);
        }
        r->flags |= mark_record(r->next);
    }
    return r->flags & ~0x20000;
}

void mark_shading_dependencies(Obj* o) {
    mark_record(o->refrind);
    mark_record(o->transcol);
    mark_record(o->light);
    // Each shading slot also takes the codes of the object's transcol and refrind records, so its
    // flags show whether the object has them.
    auto fold = [o](void* slot) {
        mark_record(slot);
        if (!slot) return;
        auto* h = static_cast<RecordHead*>(slot);
        if (o->transcol) h->flags |= static_cast<RecordHead*>(o->transcol)->code;
        if (o->refrind) h->flags |= static_cast<RecordHead*>(o->refrind)->code;
    };
    for (int i = 0; i < 5; ++i) fold(o->part_slots[i]);
    fold(o->nshad);
    fold(o->base_shading);
    fold(o->oshad);
    if (has_sixth_slot(o)) fold(o->part_slots[5]);
    for (Obj* c = o->children; c; c = c->next) mark_shading_dependencies(c);
}

namespace {

// Chains are compared pointer by pointer; a shared record means the parent's lights are already
// reachable from the child's chain through their common tail.
bool chain_holds_any(const Slat* chain, const Slat* others) {
    for (const Slat* a = chain; a; a = static_cast<const Slat*>(a->next))
        for (const Slat* b = others; b; b = static_cast<const Slat*>(b->next))
            if (a == b) return true;
    return false;
}

}  // namespace

void inherit_attributes(Obj* o) {
    // Objects of kinds 30 to 49 keep empty part slots; every other kind fills them from nshad.
    if (o->kind < 30 || o->kind > 49) {
        for (int i = 0; i < 5; ++i)
            if (!o->part_slots[i]) o->part_slots[i] = o->nshad;
        if (has_sixth_slot(o) && !o->part_slots[5]) o->part_slots[5] = o->nshad;
    }
    if (!o->oshad) o->oshad = o->base_shading;
    // A child's slots are filled before recursing, so grandchildren inherit values already
    // resolved from further up.
    for (Obj* c = o->children; c; c = c->next) {
        if (!c->nshad) c->nshad = o->nshad;
        if (!c->base_shading) c->base_shading = o->base_shading;
        if (!c->oshad) c->oshad = o->oshad;
        auto* own = static_cast<Slat*>(c->light);
        auto* inherited = static_cast<Slat*>(o->light);
        if (!own) {
            c->light = inherited;
        } else if (inherited && !chain_holds_any(own, inherited)) {
            // The child's chain may be shared with other objects (the memo):
            // the parent's lights go after a copy of it, never into it.
            Slat* head = nullptr;
            void** link = reinterpret_cast<void**>(&head);
            for (Slat* s = own; s; s = static_cast<Slat*>(s->next)) {
                Slat* copy = new_slat();
                *copy = *s;
                *link = copy;
                link = &copy->next;
            }
            *link = inherited;
            c->light = head;
        }
        if (!c->transcol) c->transcol = o->transcol;
        if (!c->refrind) c->refrind = o->refrind;
        inherit_attributes(c);
    }
}

void propagate_map_flags(Obj* o, int32_t bit) {
    // Once the head of an object's light chain has flag bit 1, bit becomes 1 for that object's
    // slots and those of all its descendants; otherwise bit passes down unchanged.
    if (o->light && (static_cast<RecordHead*>(o->light)->flags & 0x1)) bit = 1;
    auto set = [bit](void* slot) {
        if (slot) static_cast<RecordHead*>(slot)->flags |= bit;
    };
    for (int i = 0; i < 5; ++i) set(o->part_slots[i]);
    set(o->nshad);
    set(o->base_shading);
    set(o->oshad);
    if (has_sixth_slot(o)) set(o->part_slots[5]);
    for (Obj* c = o->children; c; c = c->next) propagate_map_flags(c, bit);
}
