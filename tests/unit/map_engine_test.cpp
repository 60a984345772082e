// The Map engine: node creation with the raster rule, release, copies for
// `&` and `&&`, argument replacement, the visitor passes with per-node
// caching, and the resampling evaluator. The nodes here are built from
// evaluators of the test's own, so only the engine is under test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <map>
#include <vector>

#include "core/interpreter.h"
#include "core/lists.h"
#include "core/map.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "test_support.h"

namespace {

// Counts evaluator calls per node. SetUp clears it before each test, and the caching tests compare
// these counts against the number of runs they expect.
std::map<const MapNode*, int> runs;  // evaluator runs per node

// Reads a Real out of a byte slot with memcpy, so the slot needs no particular alignment.
double real_at(const unsigned char* p) {
    double d;
    std::memcpy(&d, p, sizeof d);
    return d;
}
void put_real(unsigned char* p, double d) { std::memcpy(p, &d, sizeof d); }

// A leaf that reports the domain's current time. Its dependency comes only from the flags the test
// adds, because the engine cannot see inside an evaluator.
void time_eval(int, ArgSlot*, unsigned char* r, MapNode* n, MapVisitor*, Interpreter*) {
    ++runs[n];
    put_real(r, MapDomain.time);
}
// The pixel as a Real: x + 10 y.
void pixel_eval(int, ArgSlot*, unsigned char* r, MapNode* n, MapVisitor*, Interpreter*) {
    ++runs[n];
    put_real(r, MapDomain.pixel.x + 10.0 * MapDomain.pixel.y);
}
// Adds every argument as a Real. The tests expect each slot to hold the child's Real result by the
// time this runs: two constants 1.5 and 2.0 give 3.5.
void sum_eval(int argc, ArgSlot* a, unsigned char* r, MapNode* n, MapVisitor*, Interpreter*) {
    ++runs[n];
    double s = 0;
    for (int i = 0; i < argc; ++i) s += real_at(a[i].value);
    put_real(r, s);
}
// Never looks at its arguments.
void zero_eval(int, ArgSlot*, unsigned char* r, MapNode* n, MapVisitor*, Interpreter*) {
    ++runs[n];
    put_real(r, 0.0);
}
// Linear interpolation of Reals, written over the first slot.
void real_linpol(int, ArgSlot* a, unsigned char* r, MapNode*, MapVisitor*, Interpreter*) {
    double x = real_at(a[0].value), y = real_at(a[1].value), t = real_at(a[2].value);
    put_real(r, x + (y - x) * t);
}

// The globals are captured when the fixture is built and restored in TearDown, so a test may
// change the raster default or the interpolation mode freely.
struct MapTest : testing::Test {
    Interpreter* ip = test_interpreter();
    Int2 saved_raster = default_raster_size;
    int32_t saved_mode = interpolation_mode;

    // Every test starts with no counted runs, a zeroed domain and no pending error code.
    void SetUp() override {
        runs.clear();
        MapDomain = MapDomainRecord{};
        ip->driver.error = 0;
    }
    // A map_allocations_left of -1 is the value each forced-failure test writes back after
    // limiting allocations, so a later test is not left with a limit.
    void TearDown() override {
        default_raster_size = saved_raster;
        interpolation_mode = saved_mode;
        map_allocations_left = -1;
        MapDomain = MapDomainRecord{};
        ip->driver.error = 0;
    }

    // A node of Real over the given children (references pass to the node).
    MapNode* node(BuiltinFn eval, std::initializer_list<MapNode*> kids, int32_t flags_added = 0) {
        std::vector<unsigned char> values(8 * kids.size());
        std::vector<ArgSlot> slots;
        int k = 0;
        for (MapNode* c : kids) {
            store_map_value(&values[8 * k], c);
            slots.push_back({static_cast<int16_t>(Maptyp), &values[8 * k]});
            ++k;
        }
        MapNode* n = make_map(Realtyp, static_cast<int>(slots.size()), slots.data(), 0, eval, ip,
                              nullptr, nullptr, 0);
        // The extra flags are ORed in after creation, on top of whatever make_map derived from the
        // children.
        if (n) n->dependency_flags |= flags_added;
        return n;
    }
    // A node with no children. The flags stand for what its evaluator reads from the domain.
    MapNode* leaf(BuiltinFn eval, int32_t flags) { return node(eval, {}, flags); }
    // The raster size is set after creation, so make_map's raster rule never sees it for the leaf
    // itself, only for parents built over it.
    MapNode* raster(int w, int h) {
        MapNode* n = leaf(pixel_eval, DEP_PIXEL);
        n->raster_size = {w, h};
        return n;
    }
    // The value is passed as a Real argument, not as a Map child, so sum_eval returns x itself.
    MapNode* constant(double x) {
        unsigned char v[8];
        put_real(v, x);
        ArgSlot s{static_cast<int16_t>(Realtyp), v};
        return make_map(Realtyp, 1, &s, 0, sum_eval, ip, nullptr, "Map", 0);
    }
    // The node's own result, as left by its last evaluation.
    double value(MapNode* n) { return real_at(n->result_buffer); }
};

// ---- raster rule -------------------------------------------------------------

TEST_F(MapTest, MismatchedRastersWrapTheOddOneIntoAResampler) {
    // Only a child whose raster differs from this default is wrapped.
    default_raster_size = {64, 64};
    MapNode* big = raster(64, 64);
    MapNode* small = raster(32, 16);
    // big already matches 64x64 and is kept as it is. small, at 32x16, is put under a resampler
    // that reads it through position2 instead of pixel.
    MapNode* n = node(sum_eval, {big, small});
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->raster_size.x, 64);
    EXPECT_EQ(n->raster_size.y, 64);
    EXPECT_EQ(n->children[0].child, big);  // already the default size
    MapNode* w = n->children[1].child;
    ASSERT_NE(w, small);
    EXPECT_EQ(w->evaluator, resample_raster);
    EXPECT_EQ(w->children[0].child, small);
    EXPECT_EQ(w->children[0].skip, 1);
    EXPECT_EQ(w->dependency_flags, DEP_POSITION2);  // lost 0x800, gained 0x2
    EXPECT_EQ(w->raster_size.x, 32);
    EXPECT_EQ(w->raster_size.y, 16);
    EXPECT_EQ(small->refcount, 1);  // the wrapper took over the reference
    // The parent's flags are the union of its children's: big brings DEP_PIXEL and the wrapper
    // brings DEP_POSITION2.
    EXPECT_EQ(n->dependency_flags, DEP_PIXEL | DEP_POSITION2);
    release_map_node(n);
}

// The default 7x9 matches none of the agreeing sizes in the table, so a result of 7x9 can only
// come from the disagreeing cases.
TEST_F(MapTest, RasterSizeOfANewNode) {
    default_raster_size = {7, 9};
    struct Case {
        std::vector<Int2> children;  // raster sizes of raster children; (0,0): a non-raster child
        Int2 expected;
        int wrapped;
    } cases[] = {
        {{}, {1, 1}, 0},
        {{{0, 0}}, {1, 1}, 0},
        {{{1, 100}}, {1, 1}, 0},            // one pixel wide: no raster
        {{{8, 4}, {8, 4}}, {8, 4}, 0},      // agreeing rasters
        {{{8, 4}, {1, 100}}, {8, 4}, 0},
        {{{8, 4}, {8, 5}}, {7, 9}, 2},      // disagreeing: the default, both wrapped
        {{{7, 9}, {8, 5}}, {7, 9}, 1},      // the default-sized one stays
    };
    for (const Case& c : cases) {
        std::vector<MapNode*> kids;
        // A (0,0) entry becomes a time leaf with no raster size.
        for (Int2 s : c.children) kids.push_back(s.x == 0 ? leaf(time_eval, DEP_TIME) : raster(s.x, s.y));
        std::vector<unsigned char> values(8 * kids.size());
        std::vector<ArgSlot> slots;
        for (size_t k = 0; k < kids.size(); ++k) {
            store_map_value(&values[8 * k], kids[k]);
            slots.push_back({static_cast<int16_t>(Maptyp), &values[8 * k]});
        }
        // Built by hand instead of through node() so that kids keeps the original pointers for
        // comparison.
        MapNode* n = make_map(Realtyp, static_cast<int>(kids.size()), slots.data(), 0, sum_eval, ip,
                              nullptr, nullptr, 0);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->raster_size.x, c.expected.x) << c.children.size();
        EXPECT_EQ(n->raster_size.y, c.expected.y) << c.children.size();
        int wrapped = 0;
        // A child counts as wrapped when its slot now holds a node other than the one passed in.
        // For {8,4} and {8,5} neither child matches 7x9, so both are wrapped.
        for (size_t k = 0; k < kids.size(); ++k) wrapped += n->children[k].child != kids[k];
        EXPECT_EQ(wrapped, c.wrapped);
        if (kids.empty()) {
            EXPECT_EQ(n->dependency_flags, 0);
        }
        release_map_node(n);
    }
}

TEST_F(MapTest, MakeMapFailsAsAWholeAndLeavesTheArgumentsToTheCaller) {
    // Three rasters, two of which need wrapping: let every allocation in turn
    // be the one that fails.
    default_raster_size = {4, 4};
    bool succeeded = false;
    // The limit grows from 0 until one attempt succeeds. Every smaller limit must fail as a whole,
    // whichever allocation turned out to be the failing one.
    for (int limit = 0; !succeeded && limit < 40; ++limit) {
        MapNode* kids[3] = {raster(4, 4), raster(8, 8), raster(2, 2)};
        unsigned char values[24];
        ArgSlot slots[3];
        for (int k = 0; k < 3; ++k) {
            store_map_value(values + 8 * k, kids[k]);
            slots[k] = {static_cast<int16_t>(Maptyp), values + 8 * k};
        }
        // The limit applies only to this call. It is reset before any assertion, so the test's own
        // node creation is never limited.
        map_allocations_left = limit;
        MapNode* n;
        std::string out = capture_stdout([&] {
            n = make_map(Realtyp, 3, slots, 16, sum_eval, ip, nullptr, nullptr, 0);
        });
        map_allocations_left = -1;
        if (n) {
            succeeded = true;
            EXPECT_EQ(ip->driver.error, 0);
            release_map_node(n);
            continue;
        }
        // 195 is the error make_map leaves on this failure.
        EXPECT_EQ(ip->driver.error, 195) << limit;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\a'), 1) << limit;  // reported once
        ip->driver.error = 0;
        // After a failure each child still has its single reference and is still in the caller's
        // slot. That is why the test releases them itself.
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(kids[k]->refcount, 1) << limit;
            EXPECT_EQ(map_node_of(values + 8 * k), kids[k]);  // the caller's slots untouched
            release_map_node(kids[k]);
        }
    }
    EXPECT_TRUE(succeeded);
}

// The second slot is zeroed, which makes it a null Map. The whole node is refused and the good
// child keeps its one reference.
TEST_F(MapTest, NullMapArgumentIsRefused) {
    MapNode* good = leaf(time_eval, DEP_TIME);
    unsigned char values[16] = {};
    store_map_value(values, good);
    ArgSlot slots[2] = {{static_cast<int16_t>(Maptyp), values}, {static_cast<int16_t>(Maptyp), values + 8}};
    MapNode* n;
    capture_stdout([&] { n = make_map(Realtyp, 2, slots, 0, sum_eval, ip, nullptr, nullptr, 0); });
    EXPECT_EQ(n, nullptr);
    EXPECT_EQ(ip->driver.error, 195);
    EXPECT_EQ(good->refcount, 1);
    release_map_node(good);
}

// Evaluation, release, copy and text walk a graph recursively: a chain
// built in a loop stops at kMaxMapDepth instead of overflowing the stack,
// and setmap cannot hang a chain that deep under a node either.
TEST_F(MapTest, GraphsStopAtTheDepthLimit) {
    // A leaf has depth 1, and each parent is one deeper than its deepest child.
    MapNode* chain = leaf(time_eval, DEP_TIME);
    EXPECT_EQ(chain->depth, 1);
    // Builds the chain up to one below kMaxMapDepth.
    for (int d = 2; d <= kMaxMapDepth - 1; ++d) chain = node(sum_eval, {chain});
    EXPECT_EQ(chain->depth, kMaxMapDepth - 1);
    // Depth is taken from the deeper child: max(kMaxMapDepth-1, 1) + 1 = kMaxMapDepth.
    MapNode* two = node(sum_eval, {chain, leaf(time_eval, DEP_TIME)});
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->depth, kMaxMapDepth);  // the deeper child counts
    // The extra reference lets the refusal below be checked through the refcount, and it keeps two
    // alive after a refused parent.
    retain_map_node(two);
    MapNode* over = nullptr;
    // One level past the limit is refused with 195.
    capture_stdout([&] { over = node(sum_eval, {two}); });
    EXPECT_EQ(over, nullptr);
    EXPECT_EQ(ip->driver.error, 195);
    ip->driver.error = 0;
    EXPECT_EQ(two->refcount, 2);  // refused: the reference stays with the caller

    // target has depth 2. Putting two at slot 0 would make it kMaxMapDepth + 1, so
    // set_map_argument refuses with 228 and the depth stays 2.
    MapNode* target = node(sum_eval, {leaf(time_eval, DEP_TIME)});
    unsigned char slot[8];
    store_map_value(slot, two);
    capture_stdout([&] { set_map_argument(target, 0, ArgSlot{static_cast<int16_t>(Maptyp), slot}, ip); });
    EXPECT_EQ(ip->driver.error, 228);
    ip->driver.error = 0;
    EXPECT_EQ(target->depth, 2);
    release_map_node(target);

    // Each sum in the chain passes its single child's value up, so the chain yields 2.0, and the
    // second leaf adds another 2.0.
    MapDomain.time = 2.0;
    eval_map(two, nullptr, ip);
    EXPECT_EQ(value(two), 4.0);  // the chain passes the time up; plus the leaf
    // Released twice: once for the retain above and once for the reference node() handed back.
    release_map_node(two);
    release_map_node(two);
}

// keep holds a second reference, so the node can still be inspected after the wrapper gives up its
// own.
TEST_F(MapTest, WrapFailureLeavesANullValueAndReleasesTheChild) {
    MapNode* r = raster(8, 8);
    MapNode* keep = r;
    retain_map_node(keep);
    unsigned char v[8];
    store_map_value(v, r);
    // With zero allocations left the wrapper cannot be built. The slot becomes a null Map and the
    // child's reference given to the wrapper is released, leaving only keep's.
    map_allocations_left = 0;
    capture_stdout([&] { wrap_raster_resample(v, ip); });
    map_allocations_left = -1;
    EXPECT_EQ(map_node_of(v), nullptr);
    EXPECT_EQ(ip->driver.error, 195);
    EXPECT_EQ(keep->refcount, 1);
    release_map_node(keep);
}

// Each of these calls must accept a null Map without touching memory, and copying null gives null.
TEST_F(MapTest, ReleasingANullMapDoesNothing) {
    unsigned char v[8] = {};
    release_map(v);
    release_map_node(nullptr);
    retain_map_node(nullptr);
    EXPECT_EQ(copy_map(nullptr, 1), nullptr);
}

// ---- copies ------------------------------------------------------------------

TEST_F(MapTest, DeepCopyKeepsASharedChildShared) {
    // s has two parents. The retain gives b its own reference.
    MapNode* s = leaf(time_eval, DEP_TIME);
    retain_map_node(s);  // s stands under both a and b
    MapNode* a = node(sum_eval, {s});
    MapNode* b = node(sum_eval, {s});
    MapNode* root = node(sum_eval, {a, b});

    // A deep copy is copy_map at depth 1 followed by relink_map_copy, with the memo cleared before
    // and after so no entry leaks between copies.
    memo_clear();
    MapNode* copy = copy_map(root, 1, ip);
    relink_map_copy(copy, ip);
    memo_clear();

    ASSERT_NE(copy, root);
    MapNode* a2 = copy->children[0].child;
    MapNode* b2 = copy->children[1].child;
    EXPECT_NE(a2, a);
    EXPECT_NE(b2, b);
    MapNode* s2 = a2->children[0].child;
    EXPECT_NE(s2, s);
    // Through the memo, the second time s is reached it maps to the same copy, so the copy shares
    // s2 just as the original shares s.
    EXPECT_EQ(b2->children[0].child, s2);
    // s2 is held by a2 and b2. s still has 2 because the copy took no references on the originals.
    EXPECT_EQ(s2->refcount, 2);
    EXPECT_EQ(s->refcount, 2);
    EXPECT_EQ(a->refcount, 1);
    // The copy has buffers of its own.
    EXPECT_NE(copy->result_buffer, root->result_buffer);
    // Within each node the first argument slot sits at the same offset from the result buffer in
    // the copy as in the original.
    EXPECT_EQ(copy->args[1].value - copy->result_buffer, root->args[1].value - root->result_buffer);
    release_map_node(copy);
    EXPECT_EQ(s->refcount, 2);
    release_map_node(root);
}

// copy_map_value at depth 0 and phase 0 is the `&` path. It gives a new root whose children are
// the same nodes, each gaining one reference.
TEST_F(MapTest, ShallowCopySharesTheChildren) {
    MapNode* a = leaf(time_eval, DEP_TIME);
    MapNode* b = leaf(time_eval, DEP_TIME);
    MapNode* root = node(sum_eval, {a, b});
    memo_clear();
    unsigned char v[8], out[8];
    store_map_value(v, root);
    copy_map_value(out, v, 0, 0, ip);
    memo_clear();
    MapNode* copy = map_node_of(out);
    ASSERT_NE(copy, root);
    EXPECT_EQ(copy->children[0].child, a);
    EXPECT_EQ(copy->children[1].child, b);
    EXPECT_EQ(a->refcount, 2);
    EXPECT_EQ(b->refcount, 2);
    // Releasing the copy returns each child to the single reference held by root.
    release_map(out);
    EXPECT_EQ(a->refcount, 1);
    release_map_node(root);
}

// The list is a plain (non-Map) argument. The memo entry below stands for the copy that the same
// && made of it.
TEST_F(MapTest, DeepCopyRedirectsAListArgumentThatWasCopiedToo) {
    int32_t one = 1;
    ListCell* list = new_list_cell(Inttyp, reinterpret_cast<unsigned char*>(&one), nullptr, ip);
    unsigned char lv[8];
    std::memcpy(lv, &list, 8);
    ArgSlot s{static_cast<int16_t>(Listtyp), lv};
    MapNode* n = make_map(Realtyp, 1, &s, 0, zero_eval, ip, nullptr, nullptr, 0);
    ListCell* list_copy = new_list_cell(Inttyp, reinterpret_cast<unsigned char*>(&one), nullptr, ip);

    memo_clear();
    memo_put(list, list_copy, false);  // as if the same && had copied the list
    MapNode* copy = copy_map(n, 1, ip);
    // Before relinking, the copied node still holds the original list: the node's reference plus
    // the copy's.
    EXPECT_EQ(list->refcount, 2);
    // relink_map_copy swaps the argument to the memo's copy. The original drops back to 1, and the
    // copy is held by the test and the node.
    relink_map_copy(copy, ip);
    memo_clear();
    EXPECT_EQ(list_value(copy->args[0].value), list_copy);
    EXPECT_EQ(list->refcount, 1);
    EXPECT_EQ(list_copy->refcount, 2);
    release_map_node(copy);
    release_map_node(n);
    release_cell(list_copy);
}

// These count calls to the node's release and share hooks across one case.
int resource_releases = 0;
int resource_shares = 0;
void release_resource(MapNode*) { ++resource_releases; }
// The share hook gets a clone whose private block is already separate and already filled with the
// original's bytes.
void share_resource(MapNode* clone, MapNode* original) {
    ++resource_shares;
    EXPECT_EQ(std::memcmp(clone->private_block, original->private_block, original->private_size), 0);
    EXPECT_NE(clone->private_block, original->private_block);
}

// Without a share hook the three nodes share one private block, and the release hook runs only
// when the last of them goes. With the hook each node has its own block and its own release.
TEST_F(MapTest, ClonedResourceIsReleasedExactlyOnce) {
    for (bool with_share_step : {false, true}) {
        resource_releases = resource_shares = 0;
        MapNode* n = make_map(Realtyp, 0, nullptr, 16, zero_eval, ip, nullptr, nullptr, 0);
        n->private_release = release_resource;
        if (with_share_step) n->private_share = share_resource;
        std::memset(n->private_block, 0x5a, 16);
        MapNode* copies[2];
        for (MapNode*& c : copies) {
            // The memo is cleared around each copy, so the second copy is made from n, not mapped
            // to the first copy.
            memo_clear();
            c = copy_map(n, 0, ip);
            memo_clear();
        }
        if (with_share_step) {
            // Each node holds a resource of its own.
            EXPECT_EQ(resource_shares, 2);
            release_map_node(n);
            release_map_node(copies[0]);
            release_map_node(copies[1]);
            EXPECT_EQ(resource_releases, 3);
        } else {
            // One block shared by three nodes: released with the last of them.
            EXPECT_EQ(copies[0]->private_block, n->private_block);
            release_map_node(copies[1]);
            release_map_node(n);
            EXPECT_EQ(resource_releases, 0);
            // The shared block is still readable after its first two holders are gone.
            EXPECT_EQ(copies[0]->private_block[15], 0x5a);
            release_map_node(copies[0]);
            EXPECT_EQ(resource_releases, 1);
        }
    }
}

// ---- argument replacement ------------------------------------------------------

TEST_F(MapTest, SetMapArgumentRefusesACycle) {
    MapNode* leafn = leaf(time_eval, DEP_TIME);
    MapNode* n = node(sum_eval, {leafn});
    MapNode* parent = node(sum_eval, {n});  // parent has n below it
    // Putting n under n, or putting parent (which has n below it) under n, would close a cycle.
    // Both are refused.
    for (MapNode* v : {n, parent}) {
        retain_map_node(v);  // the caller's reference
        int before = v->refcount;
        unsigned char value[8];
        store_map_value(value, v);
        capture_stdout([&] { set_map_argument(n, 0, ArgSlot{static_cast<int16_t>(Maptyp), value}, ip); });
        EXPECT_EQ(ip->driver.error, 228);
        ip->driver.error = 0;
        EXPECT_EQ(n->children[0].child, leafn);  // unchanged
        EXPECT_EQ(v->refcount, before);          // v stays with the caller
        release_map_node(v);
    }
    release_map_node(parent);
}

// Index 1 on a one-argument node and index -1 are out of range (267). An Int, and a null Map, are
// both refused as the value for a Map slot (228).
TEST_F(MapTest, SetMapArgumentRejectsWrongIndexAndType) {
    MapNode* n = node(sum_eval, {leaf(time_eval, DEP_TIME)});
    int32_t three = 3;
    unsigned char nullmap[8] = {};
    struct Case {
        int index;
        ArgSlot value;
        int error;
    } cases[] = {
        {1, {static_cast<int16_t>(Realtyp), nullptr}, 267},
        {-1, {static_cast<int16_t>(Realtyp), nullptr}, 267},
        {0, {static_cast<int16_t>(Inttyp), reinterpret_cast<unsigned char*>(&three)}, 228},
        {0, {static_cast<int16_t>(Maptyp), nullmap}, 228},
    };
    for (const Case& c : cases) {
        capture_stdout([&] { set_map_argument(n, c.index, c.value, ip); });
        EXPECT_EQ(ip->driver.error, c.error) << c.index;
        ip->driver.error = 0;
    }
    release_map_node(n);
}

TEST_F(MapTest, SetMapArgumentReleasesWhatItReplacesAndReevaluates) {
    // A handle argument (a List) replaced by a plain... List: the old one is released.
    int32_t one = 1;
    ListCell* old_list = new_list_cell(Inttyp, reinterpret_cast<unsigned char*>(&one), nullptr, ip);
    ListCell* new_list = new_list_cell(Inttyp, reinterpret_cast<unsigned char*>(&one), nullptr, ip);
    // The extra reference keeps old_list alive after the node releases it, so its refcount can be
    // read.
    retain_cell(old_list);
    unsigned char lv[8];
    std::memcpy(lv, &old_list, 8);
    ArgSlot s{static_cast<int16_t>(Listtyp), lv};
    MapNode* n = make_map(Realtyp, 1, &s, 0, zero_eval, ip, nullptr, nullptr, 0);
    // The same slot is rewritten to point at the new list and passed in again.
    std::memcpy(lv, &new_list, 8);
    set_map_argument(n, 0, s, ip);
    EXPECT_EQ(ip->driver.error, 0);
    EXPECT_EQ(old_list->refcount, 1);  // only the test's reference is left
    EXPECT_EQ(list_value(n->args[0].value), new_list);
    // Replacing the argument re-evaluates the node once.
    EXPECT_EQ(runs[n], 1);
    release_map_node(n);
    release_cell(old_list);

    // A child replaced by another Map: old child released, flags ORed, node re-evaluated.
    MapNode* c1 = leaf(time_eval, DEP_TIME);
    retain_map_node(c1);
    MapNode* m = node(sum_eval, {c1, constant(2.0)});
    MapNode* c2 = leaf(pixel_eval, DEP_PIXEL);
    // With these coordinates the new child gives 3 + 10·1 = 13, and the constant adds 2.
    MapDomain.time = 5.0;
    MapDomain.pixel = {3, 1};
    unsigned char mv[8];
    store_map_value(mv, c2);
    set_map_argument(m, 0, ArgSlot{static_cast<int16_t>(Maptyp), mv}, ip);
    // The replaced child is released by m, leaving only the test's retain.
    EXPECT_EQ(c1->refcount, 1);
    EXPECT_EQ(m->children[0].child, c2);
    EXPECT_EQ(m->dependency_flags, DEP_TIME | DEP_PIXEL);
    EXPECT_EQ(value(m), 13.0 + 2.0);
    release_map_node(m);
    release_map_node(c1);
}

// ---- evaluation and caching ----------------------------------------------------

TEST_F(MapTest, FullEvaluationOfAConstantGraphRunsEachNodeOnce) {
    // Every node here is constant, so a full evaluation runs each one exactly once.
    MapNode* n = node(sum_eval, {constant(1.5), constant(2.0)});
    unsigned char out[8];
    eval_map(n, out, ip);
    EXPECT_EQ(real_at(out), 3.5);
    EXPECT_EQ(runs[n], 1);
    EXPECT_EQ(runs[n->children[0].child], 1);
    release_map_node(n);
}

TEST_F(MapTest, SharedNodeEvaluatesOncePerChangeOfItsCoordinates) {
    MapNode* s = leaf(time_eval, DEP_TIME);
    retain_map_node(s);
    MapNode* a = node(sum_eval, {s, leaf(pixel_eval, DEP_PIXEL)});
    MapNode* b = node(sum_eval, {s});
    MapNode* root = node(sum_eval, {a, b});
    unsigned char v[8];
    store_map_value(v, root);
    MapVisitor visitor;
    // The visitor pass with mask TIME|PIXEL runs nothing that depends on the mask. It marks s,
    // which is reached under both a and b, and leaves the unshared a unmarked.
    visit_value(Maptyp, v, DEP_TIME | DEP_PIXEL, &visitor, ip);
    EXPECT_EQ(runs[s], 0);  // depends on the mask: left to the evaluations
    EXPECT_NE(s->visit_mark, 0);
    EXPECT_EQ(a->visit_mark, 0);

    struct Step {
        double time;
        Int2 pixel;
        int s_runs, root_runs;  // totals after the step
        double value;
    } steps[] = {
        {1.0, {0, 0}, 1, 1, 1 + 0 + 1},
        {1.0, {2, 0}, 1, 2, 1 + 2 + 1},  // only the pixel moved: s from its cache
        {2.0, {2, 0}, 2, 3, 2 + 2 + 2},
        {2.0, {2, 1}, 2, 4, 2 + 12 + 2},
        {3.0, {2, 1}, 3, 5, 3 + 12 + 3},
    };
    // Each step re-runs the root, while s runs again only when the time moves. In step two only
    // the pixel changed, so s stays at 1 run and the value is 1 + 2 + 1 = 4.
    for (const Step& st : steps) {
        MapDomain.time = st.time;
        MapDomain.pixel = st.pixel;
        unsigned char out[8];
        eval_map_node(root, out, &visitor, ip);
        EXPECT_EQ(real_at(out), st.value);
        EXPECT_EQ(runs[s], st.s_runs);
        EXPECT_EQ(runs[root], st.root_runs);
    }
    release_map_node(root);
}

TEST_F(MapTest, NodeOutsideTheMaskIsComputedByTheRefreshPassOnly) {
    MapNode* t = leaf(time_eval, DEP_TIME);
    MapNode* root = node(sum_eval, {t, leaf(pixel_eval, DEP_PIXEL)});
    MapDomain.time = 4.0;
    unsigned char v[8];
    store_map_value(v, root);
    MapVisitor visitor;
    // Under mask DEP_PIXEL the time leaf lies outside the mask, so the visitor pass computes it
    // once (4.0) and the per-pixel runs reuse that value.
    visit_value(Maptyp, v, DEP_PIXEL, &visitor, ip);
    EXPECT_EQ(runs[t], 1);
    for (int x = 0; x < 3; ++x) {
        MapDomain.pixel = {x, 0};
        unsigned char out[8];
        eval_map_node(root, out, &visitor, ip);
        // The root is re-run for each pixel, giving 4 + x, while t stays at its single run.
        EXPECT_EQ(real_at(out), 4.0 + x);
    }
    EXPECT_EQ(runs[t], 1);
    EXPECT_EQ(runs[root], 3);
    release_map_node(root);
}

TEST_F(MapTest, AlwaysFlagDefeatsTheCache) {
    // DEP_ALWAYS skips the cache. s stands twice under root, so after k evaluations it has run 2k
    // times.
    MapNode* s = leaf(time_eval, DEP_ALWAYS);
    retain_map_node(s);
    MapNode* root = node(sum_eval, {s, s});
    for (int k = 1; k <= 3; ++k) {
        eval_map(root, nullptr, ip);
        EXPECT_EQ(runs[s], 2 * k);  // under both parents, every time
    }
    release_map_node(root);
}

TEST_F(MapTest, SkippedChildIsLeftToItsParent) {
    MapNode* lazy = leaf(time_eval, DEP_TIME);
    MapNode* root = node(zero_eval, {lazy, leaf(time_eval, DEP_TIME)});
    // skip=1 leaves the child for its parent's evaluator. zero_eval never reads it, so it never
    // runs.
    root->children[0].skip = 1;
    eval_map(root, nullptr, ip);
    EXPECT_EQ(runs[lazy], 0);
    EXPECT_EQ(runs[root->children[1].child], 1);
    // A skipped child that does not depend on the mask is still refreshed.
    lazy->dependency_flags = 0;
    MapDomain.time = 6.0;
    eval_map(root, nullptr, ip);
    EXPECT_EQ(runs[lazy], 1);
    EXPECT_EQ(real_at(root->args[0].value), 6.0);
    release_map_node(root);
}

TEST_F(MapTest, MarksAfterARunTellSharedNodes) {
    MapNode* s = leaf(time_eval, DEP_TIME);
    retain_map_node(s);
    MapNode* a = node(sum_eval, {s});
    MapNode* root = node(sum_eval, {a, s});
    eval_map(root, nullptr, ip);
    EXPECT_EQ(root->visit_mark, 0);
    EXPECT_EQ(a->visit_mark, 0);
    EXPECT_EQ(s->visit_mark, 2);  // shared, reached by the refresh pass: ~(-3)
    EXPECT_EQ(runs[s], 1);
    release_map_node(root);
}

TEST_F(MapTest, ContextChangedComparesOnlyTheNodesCoordinates) {
    // Each case moves one coordinate away from this snapshot and asks whether the given flags see
    // the change.
    MapDomainRecord snap = MapDomain;
    struct Case {
        void (*move)(MapDomainRecord&);
        int flags;
        int changed;
    } cases[] = {
        {[](MapDomainRecord& d) { d.time = 1; }, DEP_TIME, 1},
        {[](MapDomainRecord& d) { d.time = 1; }, DEP_PIXEL | DEP_POSITION3, 0},
        {[](MapDomainRecord& d) { d.local_time = 1; }, 0x7FFFFFFF, 0},
        {[](MapDomainRecord& d) { d.index1 = 1; }, 0x7FFFFFFF, 0},
        {[](MapDomainRecord& d) { d.position2.unit = 1; }, DEP_POSITION2, 1},
        {[](MapDomainRecord& d) { d.position3.z = 1; }, DEP_POSITION3, 1},
        {[](MapDomainRecord& d) { d.frame_index = 1; }, DEP_FRAME, 1},
        {[](MapDomainRecord& d) { d.frame_index = 1; }, DEP_CONTROL | DEP_SAMPLE, 0},
        {[](MapDomainRecord& d) { d.control_index = 1; }, DEP_CONTROL, 1},
        {[](MapDomainRecord& d) { d.sample_index = 1; }, DEP_SAMPLE, 1},
        {[](MapDomainRecord& d) { d.pixel.y = 1; }, DEP_PIXEL, 1},
        {[](MapDomainRecord& d) { d.pixel.y = 1; }, DEP_VOXEL | DEP_TIME, 0},
        {[](MapDomainRecord& d) { d.time = -0.0; }, DEP_TIME, 1},  // bytewise: -0 is not 0
        {[](MapDomainRecord& d) { d.voxel.z = 1; }, DEP_VOXEL, 1},
        {[](MapDomainRecord&) {}, -1, 1},
    };
    // The domain is restored before each case, so only one field differs at a time. local_time and
    // index1 never count, even with every flag set, and flags of -1 report a change even when
    // nothing moved.
    for (const Case& c : cases) {
        MapDomain = snap;
        c.move(MapDomain);
        EXPECT_EQ(context_changed(snap, c.flags), c.changed) << c.flags;
    }
}

// ---- resampling --------------------------------------------------------------------

TEST_F(MapTest, ResamplerReadsThePixelThePositionFallsIn) {
    MapNode* r = raster(10, 10);
    unsigned char v[8];
    store_map_value(v, r);
    wrap_raster_resample(v, ip);
    MapNode* w = map_node_of(v);
    struct Case {
        double u, v;
        double expected;  // x + 10 y of the pixel read
    } cases[] = {
        {0.55, 0.25, 5 + 20},
        {0.0, 0.0, 0},
        {1.0, 1.0, 9 + 90},  // clamped to the last column and row
        {-0.3, 2.5, 0 + 90},
        {std::numeric_limits<double>::quiet_NaN(), 0.99, 0 + 90},
        {1e300, -1e300, 9},
    };
    for (const Case& c : cases) {
        // u and v select the column and row: 0.55·10 = 5.5 gives column 5 and 0.25·10 = 2.5 gives
        // row 2, so the value is 5 + 20 = 25. Values outside the range are clamped, and a NaN u
        // reads column 0.
        MapDomain.position2 = Real2{c.u, c.v, 0, {}};
        // The pixel is set to an unrelated value so the test can see that the resampler puts it
        // back.
        MapDomain.pixel = {77, 77};
        unsigned char out[8];
        eval_map(w, out, ip);
        EXPECT_EQ(real_at(out), c.expected) << c.u << " " << c.v;
        EXPECT_EQ(MapDomain.pixel.x, 77);  // restored
        // Called outside any run, with no visitor, it evaluates the raster itself.
        resample_raster(1, w->args, w->result_buffer, w, nullptr, ip);
        EXPECT_EQ(value(w), c.expected);
    }
    release_map(v);
}

TEST_F(MapTest, NestedInterpolatingResamplersKeepTheirOwnSamples) {
    // outer: interpolates over (raster 4x4 + inner), inner: interpolates over raster 8x8.
    MapNode* inner = raster(8, 8);
    unsigned char iv[8];
    store_map_value(iv, inner);
    wrap_raster_resample(iv, ip);
    MapNode* wi = map_node_of(iv);
    BuiltinFn lp = real_linpol;
    // Storing a linpol in the private block makes this resampler interpolate instead of reading
    // the nearest sample.
    std::memcpy(wi->private_block, &lp, sizeof lp);

    // The 4x4 raster sets the sum's size, so the inner wrapper is not wrapped again.
    MapNode* sum = node(sum_eval, {raster(4, 4), wi});
    ASSERT_EQ(sum->raster_size.x, 4);
    sum->dependency_flags |= DEP_PIXEL;
    unsigned char ov[8];
    store_map_value(ov, sum);
    wrap_raster_resample(ov, ip);
    MapNode* wo = map_node_of(ov);
    std::memcpy(wo->private_block, &lp, sizeof lp);

    MapDomain.position2 = Real2{0.3, 0.6, 0, {}};
    unsigned char out[8];
    eval_map(wo, out, ip);
    // Both rasters are linear in the pixel, so bilinear sampling gives
    // w·u + 10·h·v for each: 4·0.3 + 10·4·0.6 = 25.2 and 8·0.3 + 10·8·0.6 = 50.4.
    EXPECT_NEAR(real_at(out), 25.2 + 50.4, 1e-9);
    release_map(ov);
}

TEST_F(MapTest, InterpolationModePicksTheLinpolOfTheType) {
    // Without a linpol for the type the lookup reports 290, clears it at once,
    // and the resampler reads the nearest sample.
    interpolation_mode = 1;
    MapNode* r = raster(4, 4);
    r->result_type = static_cast<int16_t>(Diffoptyp);  // surely no linpol for it
    unsigned char v[8];
    store_map_value(v, r);
    capture_stdout([&] { wrap_raster_resample(v, ip); });
    MapNode* w = map_node_of(v);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ip->driver.error, 0);
    BuiltinFn stored;
    std::memcpy(&stored, w->private_block, sizeof stored);
    // No linpol was found, so the slot holds null and the resampler falls back to the nearest
    // sample.
    EXPECT_EQ(stored, nullptr);
    // The Real type is restored before release, so the node is torn down under the type it was
    // built with.
    r->result_type = static_cast<int16_t>(Realtyp);
    release_map(v);
}

// ---- visiting a value --------------------------------------------------------------

TEST_F(MapTest, MapsInsideAPlainListArgumentAreVisited) {
    MapNode* inner = leaf(time_eval, DEP_TIME);
    unsigned char mv[8];
    store_map_value(mv, inner);
    ListCell* list = new_list_cell(Maptyp, mv, nullptr, ip);
    unsigned char lv[8];
    std::memcpy(lv, &list, 8);
    ArgSlot s{static_cast<int16_t>(Listtyp), lv};
    MapNode* n = make_map(Realtyp, 1, &s, 0, zero_eval, ip, nullptr, nullptr, 0);
    unsigned char v[8];
    store_map_value(v, n);
    MapVisitor visitor;
    // The Map inside the List argument is reached through the list, and with mask 0 both it and
    // the outer node run once.
    visit_value(Maptyp, v, 0, &visitor, ip);  // mask 0: everything evaluated
    EXPECT_EQ(runs[inner], 1);
    EXPECT_EQ(runs[n], 1);
    release_map(v);
}

}  // namespace
