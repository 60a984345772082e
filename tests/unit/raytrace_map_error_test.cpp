// A shading Map that raises an error part way through a picture: the render
// is abandoned with 98765 within 256 samples, the lines handed on before the
// error stay in the raw planes and in the TIFF, and the lines after it are
// not written.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/map.h"
#include "core/type_indices.h"
#include "geometry/transform3d_types.h"
#include "pictures/picture_tape.h"
#include "numeric/numeric_values.h"
#include "picture_test_support.h"
#include "raytrace/lights.h"
#include "raytrace/picture_loop.h"
#include "raytrace/picture_sample.h"
#include "raytrace/rayalloc.h"
#include "raytrace/render.h"
#include "raytrace/scene.h"
#include "raytrace/secondary.h"
#include "raytrace/shade_eval.h"
#include "raytrace/solid.h"

extern Interpreter* renderer_interpreter;

namespace {

int evaluations = 0;
int evaluations_at_error = 0;

// The mirror weight 0.5 in the lower half of the wall (object-space y up to
// 0.5); above it the Map fails as an image Map over a vanished file does.
void failing_weight(int, ArgSlot*, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    ++evaluations;
    if (MapDomain.position3.y > 0.5 && !error_pending(ip)) {
        evaluations_at_error = evaluations;
        report_error(ip, 194, "gone.tif");
    }
    double v = 0.5;
    std::memcpy(result, &v, sizeof v);
}

std::vector<unsigned char> file_bytes(const char* name) {
    std::ifstream f(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class MapError : public pictures::PictureTest {};

}  // namespace

TEST_F(MapError, AbandonsTheRenderKeepingTheLinesBeforeTheError) {
    renderer_interpreter = ip;
    pool_tracking = true;
    render_error = 0;
    trace_flags = 1 | 2;
    primary_ray = true;
    rs = RenderState{};
    // 320 x 40: a coarse row holds 321 samples, so the abandon status comes
    // within the row the error starts in.
    const int32_t w = 320, h = 40;
    rs.frame_last_column = rs.last_column = w - 1;
    rs.frame_last_line = rs.last_line = h - 1;
    rs.neutral.x = 1.0;
    rs.neutral.y = 0.5;
    rs.neutral.z = 0.25;
    rs.curdepth = depth_budget = 8;
    secondary_nesting = 0;
    area_call_counter = 0;
    collect_crossings = false;
    evaluations = evaluations_at_error = 0;

    // A wall: the face z = -3 of a cube 100 wide centred on the view axis.
    SolidNode* tree = new_solid_node();
    tree->is_leaf = 1;
    tree->kind = SOLID_CUBE;
    tree->transform_type = Transformtyp;
    tree->transform = identity_transform();
    tree->transform.m[0] = tree->transform.m[5] = tree->transform.m[10] = 100;
    tree->transform.m[3] = tree->transform.m[7] = -50;
    tree->transform.m[11] = -103;
    Obj* root = prepare_scene(identity_transform(), tree);
    ASSERT_NE(root, nullptr);
    render_root = root;
    set_up_sample_grid();
    set_up_camera_and_background();
    first_hit_pending = true;
    rs.channel_count = 3;
    Obj* wall = root->children;
    if (wall && wall->kind >= 30) wall = wall->children;
    ASSERT_NE(wall, nullptr);

    // The wall mirrors neutcol back (its reflected ray misses) with the
    // Map's weight.
    MapNode* m = make_map(Realtyp, 0, nullptr, 0, failing_weight, ip, nullptr, nullptr, 0);
    m->dependency_flags = DEP_POSITION3 | DEP_ALWAYS;
    Slat* weight = new_slat();
    std::memset(weight, 0, sizeof *weight);
    weight->code = CODE_SCALAR_MAP;
    weight->map = m;
    weight->third_arg = wall;
    Slat* mirror = new_slat();
    std::memset(mirror, 0, sizeof *mirror);
    mirror->code = CODE_REFLECT;
    mirror->first_arg = weight;
    mirror->third_arg = root;
    mark_record(mirror);
    for (void*& p : wall->part_slots) p = mirror;

    const char* names[3] = {"qjpict.red", "qjpict.grn", "qjpict.blu"};
    for (int i = 0; i < 3; ++i) render_planes[i] = std::fopen(names[i], "wb");
    render_planes[3] = nullptr;
    tape.picture_name = "stopped";
    tape.picture_channels = 3;
    int32_t status = 0;
    std::string out = capture_stdout([&] {
        inittape(w, h, ip);
        status = trace_picture(trace_sample);
        for (FILE*& f : render_planes) {
            if (f) std::fclose(f);
            f = nullptr;
        }
        endtape(ip);
    });
    EXPECT_EQ(status, 98765);
    EXPECT_EQ(render_error, 98765);
    EXPECT_EQ(ip->driver.error, 194) << "the Map's own error is what the interpreter holds";
    ASSERT_GT(evaluations_at_error, 0);
    EXPECT_LE(evaluations - evaluations_at_error, 256) << "abandoned within 256 samples";

    // Lines in trace order: line 0 looks down, so the lower half comes
    // first. Some lines were handed on, none of the upper half.
    std::vector<unsigned char> planes[3];
    for (int i = 0; i < 3; ++i) planes[i] = file_bytes(names[i]);
    ASSERT_EQ(planes[0].size() % w, 0u);
    const size_t lines = planes[0].size() / w;
    EXPECT_GT(lines, 0u);
    EXPECT_LE(lines, static_cast<size_t>(h / 2));
    const unsigned char want[3] = {128, 64, 32};  // neutcol (1, 0.5, 0.25) halved
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(planes[i].size(), lines * w);
        for (size_t k = 0; k < planes[i].size(); ++k)
            if (planes[i][k] != want[i]) {
                ADD_FAILURE() << "plane " << i << " byte " << k << ": " << int(planes[i][k]);
                break;
            }
    }

    // The TIFF holds exactly those lines, the first one at the bottom.
    TIFF* t = TIFFOpen("stopped.tif", "r");
    ASSERT_NE(t, nullptr) << out;
    uint32_t tw = 0, th = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &tw);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &th);
    EXPECT_EQ(tw, static_cast<uint32_t>(w));
    EXPECT_EQ(th, lines);
    std::vector<uint32_t> raster(static_cast<size_t>(tw) * th);
    ASSERT_TRUE(TIFFReadRGBAImageOriented(t, tw, th, raster.data(), ORIENTATION_BOTLEFT, 0));
    TIFFClose(t);
    for (size_t k = 0; k < raster.size(); ++k) {
        uint32_t p = raster[k];
        if (TIFFGetR(p) != want[0] || TIFFGetG(p) != want[1] || TIFFGetB(p) != want[2]) {
            ADD_FAILURE() << "TIFF pixel " << k;
            break;
        }
    }

    render_root = nullptr;
    free_scene();
    release_solid_node(tree);
    release_map_node(m);
    trace_flags = 0;
    render_error = 0;
    ip->driver.error = 0;
}
