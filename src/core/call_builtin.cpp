#include "core/call_builtin.h"

#include <cstring>
#include <new>

#include "core/interpreter.h"
#include "core/map.h"
#include "core/type_indices.h"
#include "core/typetable.h"

std::map<BuiltinFn, SimplifierFn> simplifier_table;

namespace {

// Calls a handler directly. A handler that runs out of memory in a container
// it grows ends in error 154 here instead of ending the process; handlers
// that hold half-made values catch it themselves and release them first.
void run_handler(BuiltinFn handler, int n, ArgSlot* args, Interpreter* ip) {
    try {
        handler(n, args, nullptr, nullptr, nullptr, ip);
    } catch (const std::bad_alloc&) {
        if (!ip->driver.error) report_error(ip, 154);
    }
}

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

// The conversions an overload walk applied, in order, each with the number
// of the overload it was applied for (counting the overloads tried).
struct WalkLog {
    int attempt = 0;
    int count = 0;
    bool complete = true;  // false when a step does not fit in here
    ConversionStep steps[kPassedConversions + kRememberedTypes];

    void note(int arg, BuiltinFn convert, int target) {
        if (count == kPassedConversions + kRememberedTypes || arg >= kRememberedTypes || attempt > UINT8_MAX) {
            complete = false;
            return;
        }
        steps[count++] = ConversionStep{convert, static_cast<int16_t>(target), static_cast<uint8_t>(arg),
                                        static_cast<uint8_t>(attempt)};
    }
};

// Fills the argument slots for overload o. Returns false when an argument
// does not fit (the slots made so far are released again).
bool match_overload(Interpreter* ip, const Overload& o, int n, bool& lifted, WalkLog& log) {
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
        if (!lift) log.note(j, conversion->convert, t);
        if (lift) {
            // A node made here is a step the remembered walk would not
            // repeat (its making can fail): such a walk is not remembered.
            log.complete = false;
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
// A swapping fold also sets shown to the record whose name and operator form
// the node takes.
BuiltinFn fold_operands(FunctionCaller& c, const Overload& o, DerivativeFn& derivative, const Overload*& shown) {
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
                if (o.fold_record) shown = o.fold_record;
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

// ---- remembered overload walks ------------------------------------------------
//
// Which overload a call takes, and which conversions the walk applies on the
// way, depend only on the chain, the argument types and the registry
// (overloads and conversions), not on the values; only an error a conversion
// raises can cut the walk short. A Map argument counts by its result type
// (what lifting and the common type look at) or, for a null Map, as a Map
// that cannot lift. So the walk is done once for a chain and argument types,
// and the next call with the same types replays its conversions and goes
// straight to the overload found. Walks that lift a call into a new node, or
// make a node for an overload they pass over, are not remembered: the node
// is made anew by every walk. Most calls of a running script repeat an
// earlier walk; evaluating a Map through a built-in that takes the Map
// itself is one of them.

// The first of the two entries that may hold the call (the set): the top
// bits of two multiplicative hashes, so that every bit of chain and key moves
// the set (the two products are made side by side).
RememberedCall* remembered_set(FunctionCaller& c, const Overload* chain, uint64_t key) {
    uint64_t h = (reinterpret_cast<uintptr_t>(chain) * 0x9E3779B97F4A7C15u) ^ (key * 0xC2B2AE3D27D4EB4Fu);
    static_assert(kRememberedCalls == 128);
    return c.remembered + ((h >> 58) << 1);
}

const RememberedCall* remembered_call(FunctionCaller& c, const Overload* chain, uint64_t key) {
    const RememberedCall* set = remembered_set(c, chain, key);
    const uint32_t generation = current_dispatch_generation();
    for (int way = 0; way < 2; ++way)
        if (set[way].chain == chain && set[way].key == key && set[way].generation == generation) return &set[way];
    return nullptr;
}

// Remembers a walk that ended at `fitted` (the overload tried last). The new
// outcome goes first in its set; the one it displaces moves second.
void remember_call(FunctionCaller& c, const Overload* chain, uint64_t key, const Overload* fitted,
                   const WalkLog& log) {
    RememberedCall r{};
    r.chain = chain;
    r.fitted = fitted;
    r.key = key;
    r.generation = current_dispatch_generation();
    r.plain = log.count == 0;
    for (int k = 0; k < log.count; ++k) {
        const ConversionStep& step = log.steps[k];
        if (step.attempt == log.attempt)
            r.taken[step.arg] = step;
        else if (r.passed_count < kPassedConversions)
            r.passed[r.passed_count++] = step;
        else
            return;  // too many to replay: the walk stays the way
    }
    RememberedCall* set = remembered_set(c, chain, key);
    set[1] = set[0];
    set[0] = r;
}

// Replays the conversions the walk applied for the overloads it passed over:
// each value is made and, once its overload is given up, released again.
// False when a conversion raised an error; every reference is released then,
// as after the walk.
bool replay_passed_conversions(Interpreter* ip, const RememberedCall& r, int n) {
    FunctionCaller& c = ip->caller;
    int first = 0;  // the first step of the overload being replayed
    for (int k = 0; k < r.passed_count; ++k) {
        const ConversionStep& step = r.passed[k];
        if (step.attempt != r.passed[first].attempt) {
            for (int i = first; i < k; ++i) release_value(r.passed[i].target, c.args[r.passed[i].arg].value);
            first = k;
        }
        ArgSlot& arg = c.args[step.arg];
        step.convert(1, &c.raw[step.arg], arg.value, nullptr, nullptr, ip);
        arg.type = step.target;
        if (error_pending(ip)) {
            for (int i = first; i < k; ++i) release_value(r.passed[i].target, c.args[r.passed[i].arg].value);
            release_raw(c, n);
            return false;
        }
    }
    for (int i = first; i < r.passed_count; ++i) release_value(r.passed[i].target, c.args[r.passed[i].arg].value);
    return true;
}

// Fills the argument slots as the remembered walk did. An argument taken as
// it is keeps the raw reference (the walk would copy it with a reference of
// its own and then drop the raw one); a converted one gets its own value and
// its raw reference is dropped, as the walk drops it. False when a conversion
// raised an error: every reference is released then, as after the walk.
bool take_remembered_arguments(Interpreter* ip, const RememberedCall& r, int n) {
    FunctionCaller& c = ip->caller;
    if (r.passed_count > 0 && !replay_passed_conversions(ip, r, n)) return false;
    for (int j = 0; j < n; ++j) {
        ArgSlot& raw = c.raw[j];
        ArgSlot& arg = c.args[j];
        const ConversionStep& step = r.taken[j];
        if (!step.convert) {
            arg.type = raw.type;
            move_bytes(arg.value, raw.value, static_cast<uint32_t>(type_size(raw.type)));
            continue;
        }
        step.convert(1, &raw, arg.value, nullptr, nullptr, ip);
        arg.type = step.target;
        if (error_pending(ip)) {
            release_slots(c, j);
            for (int k = 0; k < n; ++k)
                if (k >= j || r.taken[k].convert) release_value(c.raw[k].type, c.raw[k].value);
            return false;
        }
    }
    for (int j = 0; j < n; ++j)
        if (r.taken[j].convert) release_value(c.raw[j].type, c.raw[j].value);
    return true;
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

namespace {

// The overload walk: picks the first overload that fits (converting or
// lifting arguments as it needs), then calls it or builds the lifted node.
// The raw slots hold the n popped arguments; the tops before the pop are given
// for quiet failures, and `key` (0: none) to remember the walk by.
[[gnu::noinline]] int walk_overloads(Interpreter* ip, int n, Overload* chain, int quiet, uint64_t key,
                                     uint32_t opand_top, uint32_t opadr_top) {
    FunctionCaller& c = ip->caller;
    int failure = 148;
    const Overload* fitted = nullptr;
    bool lifted = false;
    WalkLog log;
    for (const Overload* o = chain; o; o = o->next) {
        if (o->min_args > n || (o->max_args >= 0 && n > o->max_args)) continue;
        failure = 149;
        if (match_overload(ip, *o, n, lifted, log)) {
            fitted = o;
            break;
        }
        ++log.attempt;
        if (error_pending(ip)) {
            // A conversion or a new node raised its own error: stop here.
            release_raw(c, n);
            return 0;
        }
    }

    if (!fitted) {
        if (quiet) {
            ip->stacks[OPAND].top = opand_top;
            ip->stacks[OPADR].top = opadr_top;
            return failure;
        }
        release_raw(c, n);
        report_error(ip, failure);
        return 0;
    }

    release_raw(c, n);
    const Overload& o = *fitted;
    if (key != 0 && log.complete && !lifted) remember_call(c, chain, key, fitted, log);
    if (!lifted || o.result_type == Maptyp) {
        run_handler(o.handler, n, c.args, ip);
        return 0;
    }

    DerivativeFn derivative = o.derivative;
    BuiltinFn evaluator = o.handler;
    const Overload* shown = &o;
    if (n == 2) evaluator = fold_operands(c, o, derivative, shown);

    int result_type = overload_result_type(&o, n, c.args);

    auto simplifier = simplifier_table.find(evaluator);
    if (simplifier != simplifier_table.end()) {
        simplifier->second(c.args, ip);
        push_value(ip, c.args[0].type, c.args[0].value);
        return 0;
    }

    MapNode* node = make_map(result_type, n, c.args, 0, evaluator, ip, derivative,
                             shown->display_name[0] ? shown->display_name : nullptr, shown->is_operator);
    if (!node) {
        release_slots(c, n);
        return 0;
    }
    if (o.node_hook) o.node_hook(node);
    push_value(ip, Maptyp, &node);
    return 0;
}

// A Map argument's part of the key: its result type with the top bit set, so
// that it differs from a plain argument of that type; a null Map is the type
// Map itself. 0 (the call is not remembered) for a result type out of range.
uint64_t map_key_type(const unsigned char* value) {
    const MapNode* node = map_node_of(value);
    if (!node) return static_cast<uint64_t>(Maptyp);
    int r = node->result_type;
    return r > 0 && r < 0x8000 ? static_cast<uint64_t>(r) | 0x8000 : 0;
}

}  // namespace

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
    // The count and types of the arguments packed into one word, the key of
    // remembered walks: 0 when the call cannot be remembered (no chain, too
    // many arguments).
    uint64_t key = (chain && n <= kRememberedTypes) ? static_cast<uint64_t>(n) + 1 : 0;
    for (int j = n - 1; j >= 0; --j) {
        opadr.top -= 8;
        ValueDescriptor d = read_descriptor(s, opadr.top + 1);
        c.raw[j].type = static_cast<int16_t>(d.type);
        c.raw[j].value = stack_address(s, OPAND, static_cast<uint32_t>(d.offset));
        if (key != 0) {
            if (d.type != Maptyp)
                key |= static_cast<uint64_t>(d.type) << (16 * (j + 1));
            else if (uint64_t part = map_key_type(c.raw[j].value))
                key |= part << (16 * (j + 1));
            else
                key = 0;
        }
    }
    if (n > 0) opand.top = static_cast<uint32_t>(c.raw[0].value - opand.data) - 1;

    if (key != 0 && !error_pending(ip)) {
        if (const RememberedCall* r = remembered_call(c, chain, key)) {
            const Overload* fitted = r->fitted;
            if (r->plain) {
                // Every argument is taken as it is: the walk would copy each
                // with a reference of its own and drop the raw one, so the
                // references simply move over.
                for (int j = 0; j < n; ++j) {
                    c.args[j].type = c.raw[j].type;
                    move_bytes(c.args[j].value, c.raw[j].value, static_cast<uint32_t>(type_size(c.raw[j].type)));
                }
            } else {
                // A copy: the conversions it replays may call built-ins too.
                const RememberedCall walk = *r;
                if (!take_remembered_arguments(ip, walk, n)) return 0;
            }
            run_handler(fitted->handler, n, c.args, ip);
            return 0;
        }
    }
    return walk_overloads(ip, n, chain, quiet, key, opand_top, opadr_top);
}
