#include "core/call_builtin.h"

#include <cstring>

#include "core/interpreter.h"
#include "core/map.h"
#include "core/type_indices.h"
#include "core/typetable.h"

std::map<BuiltinFn, SimplifierFn> simplifier_table;

namespace {

MapNode* node_of(const unsigned char* value) { return static_cast<MapNode*>(value_pointer(value)); }

void store_node(ArgSlot& slot, MapNode* node) {
    slot.type = static_cast<int16_t>(Maptyp);
    std::memcpy(slot.value, &node, sizeof node);
}

void release_node(MapNode* node) {
    unsigned char bytes[sizeof node];
    std::memcpy(bytes, &node, sizeof node);
    release_value(Maptyp, bytes);
}

// The type a value stands for: a Map's result type, any other value's own.
int value_type(const ArgSlot& slot) {
    if (slot.type != Maptyp) return slot.type;
    MapNode* node = node_of(slot.value);
    return node ? map_result_type(node) : Maptyp;
}

bool class_accepted(int overload_class, int node_class) {
    return overload_class < 0 || node_class == overload_class;
}

// The conversion into `target` from `source` that the class admits, or null.
const ConversionNode* find_conversion(int target, int source, int overload_class) {
    for (const ConversionNode* c = type_record(target).conversions; c; c = c->next)
        if (c->source == source && class_accepted(overload_class, c->conversion_class)) return c;
    return nullptr;
}

bool converts(int target, int source, int overload_class) {
    const ConversionNode* c = find_conversion(target, source, overload_class);
    return c && c->convert;
}

void release_slots(FunctionCaller& c, int count) {
    for (int j = 0; j < count; ++j) release_value(c.args[j].type, c.args[j].value);
}

void release_raw(FunctionCaller& c, int n) {
    for (int j = 0; j < n; ++j) release_value(c.raw[j].type, c.raw[j].value);
}

// Fills the argument slots for overload o. Returns false when an argument
// does not fit (the slots made so far are released again).
bool match_overload(Interpreter* ip, const Overload& o, int n, bool& lifted) {
    FunctionCaller& c = ip->caller;
    lifted = false;
    const int16_t* p = o.parameter_types;
    int16_t common[3] = {0, 0, 0};
    if (o.common_type && n == 2 && !p) {
        int t0 = value_type(c.raw[0]);
        int t1 = value_type(c.raw[1]);
        if (t0 != t1) {
            if (converts(t0, t1, o.conversion_class)) {
                common[0] = common[1] = static_cast<int16_t>(t0);
            } else if (converts(t1, t0, o.conversion_class)) {
                common[0] = common[1] = static_cast<int16_t>(t1);
            } else {
                common[0] = static_cast<int16_t>(t0);
                common[1] = static_cast<int16_t>(t1);
            }
            p = common;
        }
    }
    for (int j = 0; j < n; ++j) {
        ArgSlot& raw = c.raw[j];
        int u = raw.type;
        if (!p || *p == 0) {
            // Untyped: the list does not advance, so the rest is untyped too.
            copy_argument(c, j);
            if (u == Maptyp && o.lift_mode == -1) lifted = true;
            continue;
        }
        int t = *p++;
        if (t < 0) {
            copy_argument(c, j);
            if (u == Maptyp && o.lift_mode == -1) lifted = true;
            continue;
        }
        bool lift = false;
        if (o.lift_mode < 1 && u == Maptyp && t != Maptyp) {
            MapNode* node = node_of(raw.value);
            if (node) {
                lift = true;
                lifted = true;
                u = map_result_type(node);
            }
        }
        if (t == u) {
            copy_argument(c, j);
            continue;
        }
        const ConversionNode* conversion = find_conversion(t, u, o.conversion_class);
        if (!conversion || !conversion->convert) {
            release_slots(c, j);
            return false;
        }
        if (lift) {
            ArgSlot source = raw;
            MapNode* node = make_map(t, 1, &source, 0, conversion->convert, ip, nullptr, nullptr, 0);
            if (!node) {
                release_slots(c, j);
                return false;
            }
            // The new node holds the Map too; the raw slot keeps its own reference.
            retain_value(Maptyp, raw.value);
            store_node(c.args[j], node);
        } else {
            conversion->convert(1, &raw, c.args[j].value, nullptr, nullptr, ip);
            c.args[j].type = static_cast<int16_t>(t);
            if (error_pending(ip)) {
                release_slots(c, j);
                return false;
            }
        }
    }
    return true;
}

// Folds a plain operand into an adjacent node of the same operator. Returns
// the evaluator of the node to build and updates the derivative rule.
BuiltinFn fold_operands(FunctionCaller& c, const Overload& o, DerivativeFn& derivative) {
    ArgSlot* a = c.args;
    if (o.left_fold && a[0].type != Maptyp && a[1].type == Maptyp) {
        MapNode* node = node_of(a[1].value);
        if (node && map_evaluator(node) == o.handler && map_argument_count(node) == 2 && !map_child(node, 0)) {
            BuiltinFn combine = o.left_fold;
            BuiltinFn evaluator = o.handler;
            if (o.fold_swaps) {
                combine = o.handler;
                evaluator = o.left_fold;
                if (o.fold_derivative) derivative = o.fold_derivative;
            }
            // c op (d op M) becomes (c C d) E M.
            ArgSlot d = map_argument(node, 0);
            a[1].type = d.type;
            std::memcpy(a[1].value, d.value, static_cast<size_t>(type_size(d.type)));
            combine(2, a, a[0].value, nullptr, nullptr, c.ip);
            MapNode* child = map_child(node, 1);
            if (child) {
                store_node(a[1], child);
                retain_value(Maptyp, a[1].value);
            } else {
                ArgSlot m = map_argument(node, 1);
                a[1].type = m.type;
                std::memcpy(a[1].value, m.value, static_cast<size_t>(type_size(m.type)));
                retain_value(m.type, a[1].value);
            }
            release_node(node);
            return evaluator;
        }
    }
    if (o.right_fold && a[1].type != Maptyp && a[0].type == Maptyp) {
        MapNode* node = node_of(a[0].value);
        if (node && map_evaluator(node) == o.handler && map_argument_count(node) == 2 && !map_child(node, 1)) {
            // (M op d) op c becomes M op (d P c).
            ArgSlot d = map_argument(node, 1);
            a[0].type = d.type;
            std::memcpy(a[0].value, d.value, static_cast<size_t>(type_size(d.type)));
            o.right_fold(2, a, a[1].value, nullptr, nullptr, c.ip);
            MapNode* child = map_child(node, 0);
            if (child) {
                store_node(a[0], child);
                retain_value(Maptyp, a[0].value);
            } else {
                ArgSlot m = map_argument(node, 0);
                a[0].type = m.type;
                std::memcpy(a[0].value, m.value, static_cast<size_t>(type_size(m.type)));
                retain_value(m.type, a[0].value);
            }
            release_node(node);
        }
    }
    return o.handler;
}

}  // namespace

int overload_result_type(const Overload* o, int argc, const ArgSlot* slots) {
    int r = o->result_type;
    if (r > 0) {
        if (!o->result_type_fn) return r;
        // The function sees the types the arguments stand for.
        int16_t types[256];
        int count = argc < 256 ? argc : 256;
        for (int j = 0; j < count; ++j) types[j] = static_cast<int16_t>(value_type(slots[j]));
        return o->result_type_fn(argc, types);
    }
    int j = -r;
    if (j >= argc) return 0;
    return value_type(slots[j]);
}

int call_builtin(Interpreter* ip, int n, Overload* chain, int quiet) {
    FunctionCaller& c = ip->caller;
    StackSet& s = ip->stacks;
    if (n > c.slot_count) {
        if (!quiet) report_error(ip, 100);
        return 100;
    }
    ByteStack& opand = s[OPAND];
    ByteStack& opadr = s[OPADR];
    if (static_cast<uint32_t>(n) > operand_count(s)) {
        report_error(ip, 41);
        return 0;
    }
    const uint32_t opand_top = opand.top;
    const uint32_t opadr_top = opadr.top;
    for (int j = n - 1; j >= 0; --j) {
        opadr.top -= 8;
        ValueDescriptor d = read_descriptor(s, opadr.top + 1);
        c.raw[j].type = static_cast<int16_t>(d.type);
        c.raw[j].value = stack_address(s, OPAND, static_cast<uint32_t>(d.offset));
    }
    if (n > 0) opand.top = static_cast<uint32_t>(c.raw[0].value - opand.data) - 1;

    int failure = 148;
    const Overload* fitted = nullptr;
    bool lifted = false;
    for (const Overload* o = chain; o; o = o->next) {
        if (o->min_args > n || (o->max_args >= 0 && n > o->max_args)) continue;
        failure = 149;
        if (match_overload(ip, *o, n, lifted)) {
            fitted = o;
            break;
        }
        if (error_pending(ip)) {
            // A conversion or a new node raised its own error: stop here.
            release_raw(c, n);
            return 0;
        }
    }

    if (!fitted) {
        if (quiet) {
            opand.top = opand_top;
            opadr.top = opadr_top;
            return failure;
        }
        release_raw(c, n);
        report_error(ip, failure);
        return 0;
    }

    release_raw(c, n);
    const Overload& o = *fitted;
    if (!lifted || o.result_type == Maptyp) {
        o.handler(n, c.args, nullptr, nullptr, nullptr, ip);
        return 0;
    }

    DerivativeFn derivative = o.derivative;
    BuiltinFn evaluator = o.handler;
    if (n == 2) evaluator = fold_operands(c, o, derivative);

    int result_type = overload_result_type(&o, n, c.args);

    auto simplifier = simplifier_table.find(evaluator);
    if (simplifier != simplifier_table.end()) {
        simplifier->second(c.args, ip);
        push_value(ip, c.args[0].type, c.args[0].value);
        return 0;
    }

    MapNode* node = make_map(result_type, n, c.args, 0, evaluator, ip, derivative,
                             o.display_name[0] ? o.display_name : nullptr, o.is_operator);
    if (!node) {
        release_slots(c, n);
        return 0;
    }
    if (o.node_hook) o.node_hook(node);
    push_value(ip, Maptyp, &node);
    return 0;
}
