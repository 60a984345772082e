// The Map forms of the List built-ins: the element of a List chosen by an
// Int Map (operator '), the length counted at every evaluation (mlength) and
// the first element read at every evaluation (mapl).
#include <cstring>
#include <unordered_set>

#include "core/interpreter.h"
#include "core/lists.h"
#include "core/map.h"
#include "core/type_indices.h"
#include "core/typetable.h"

namespace {

bool is_handle_type(int t) {
    const TypeRecord& r = type_record(t);
    return r.release != nullptr || r.is_osg_referenced;
}

void push_map(Interpreter* ip, MapNode* node) {
    unsigned char value[8];
    store_map_value(value, node);
    push_value(ip, Maptyp, value);
}

// The common element type of a non-empty list, or 0 when the types differ.
int common_element_type(ListCell* l) {
    int t = l->element_type;
    std::unordered_set<ListCell*> seen;  // a cyclic chain is walked once
    for (ListCell* c = l; c && seen.insert(c).second; c = c->next)
        if (c->element_type != t) return 0;
    return t;
}

// Evaluator of l ' i: element i (negative: 0; past the end: the last one)
// when it still has the node's type, else zero bytes.
void list_index_eval(int, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor*, Interpreter*) {
    int size = type_size(node->result_type);
    ListCell* c = list_value(args[0].value);
    int32_t index;
    std::memcpy(&index, args[1].value, sizeof index);
    for (int32_t k = 0; c && k < index && c->next; ++k) c = c->next;
    if (c && c->element_type == node->result_type)
        std::memcpy(result, cell_element(c), size);
    else
        std::memset(result, 0, size);
}

void list_index_map(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    ListCell* l = list_value(args[0].value);
    MapNode* index = map_node_of(args[1].value);
    int t = l ? common_element_type(l) : 0;
    if (t == 0 || is_handle_type(t) || !index || index->result_type != Inttyp) {
        release_value(Listtyp, args[0].value);
        release_map(args[1].value);
        report_error(ip, 228);
        return;
    }
    ArgSlot slots[2] = {{static_cast<int16_t>(Listtyp), args[0].value}, {static_cast<int16_t>(Maptyp), args[1].value}};
    MapNode* node = make_map(t, 2, slots, 0, list_index_eval, ip, nullptr, nullptr, 0);
    if (!node) {
        release_value(Listtyp, args[0].value);
        release_map(args[1].value);
        return;
    }
    push_map(ip, node);
}

void mlength_eval(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter*) {
    int32_t n = list_length(list_value(args[0].value));
    std::memcpy(result, &n, sizeof n);
}

void mlength_map(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    ArgSlot slot{static_cast<int16_t>(Listtyp), args[0].value};
    MapNode* node = make_map(Inttyp, 1, &slot, 0, mlength_eval, ip, nullptr, nullptr, 0);
    if (!node) {
        release_value(Listtyp, args[0].value);
        return;
    }
    push_map(ip, node);
}

// A list can come to hold a Map that reads the list itself (lput of the
// mapl node into its own list): such a chain of evaluations ends here.
thread_local int mapl_nesting = 0;
constexpr int kMaxMaplNesting = 64;

void mapl_eval(int, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor*, Interpreter* ip) {
    int t = node->result_type;
    int size = type_size(t);
    ListCell* c = list_value(args[0].value);
    if (c && c->element_type == t) {
        std::memcpy(result, cell_element(c), size);
        return;
    }
    if (c && c->element_type == Maptyp && mapl_nesting < kMaxMaplNesting) {
        MapNode* element = map_node_of(cell_element(c));
        if (element && element->result_type == t) {
            // The element is no child of this node, so no pass has reached
            // it: evaluate its graph fully.
            ++mapl_nesting;
            eval_map(element, result, ip);
            --mapl_nesting;
            return;
        }
    }
    std::memset(result, 0, size);
}

void mapl_map(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    ListCell* l = list_value(args[0].value);
    if (!l) {
        report_error(ip, 242);
        return;
    }
    int t = l->element_type;
    if (t == Maptyp) {
        MapNode* element = map_node_of(cell_element(l));
        t = element ? element->result_type : 0;
    }
    if (t == 0 || is_handle_type(t)) {
        release_value(Listtyp, args[0].value);
        report_error(ip, 228);
        return;
    }
    ArgSlot slot{static_cast<int16_t>(Listtyp), args[0].value};
    MapNode* node = make_map(t, 1, &slot, 0, mapl_eval, ip, nullptr, nullptr, 0);
    if (!node) {
        release_value(Listtyp, args[0].value);
        return;
    }
    // The list can change under the node at any time: never cached.
    node->dependency_flags = DEP_ALWAYS;
    push_map(ip, node);
}

}  // namespace

void register_list_map_functions() {
    define_operator(false, "'", 160, Maptyp, {Listtyp, Maptyp}, list_index_map, nullptr, TAG_NO_LIFT);
    define_function("mlength", Maptyp, 1, 1, {Listtyp}, mlength_map, nullptr, TAG_NO_LIFT);
    define_function("mapl", Maptyp, 1, 1, {Listtyp}, mapl_map, nullptr, TAG_NO_LIFT);
}
