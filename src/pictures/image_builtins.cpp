/*
 * Gives the language its picture side: colour operators and conversions on Real4, functions that
 * open picture files as Maps, a raw byte reader, and writeimage, which renders a Map into a
 * picture. open_image first tries name + ".tif", which it reads lazily through
 * make_image_file_map. Otherwise it loads the file whole into a memory Map, keeping a message that
 * explains why the TIFF was not used. writeimage turns the Map into a Real4 Map, resamples it when
 * its pixel raster differs from the default raster, and evaluates it pixel by pixel into byte
 * lines fed to the tape between inittape and endtape. init_image_module allocates the tile pool
 * before it registers anything.
 */
#include "pictures/image_builtins.h"

#include <tiffio.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/builtins.h"
#include "core/map.h"
#include "core/one_at_a_time.h"
#include "core/regular_file.h"
#include "core/searchpath.h"
#include "core/strings.h"
#include "core/typetable.h"
#include "pictures/image_maps.h"
#include "maps/layer_render.h"
#include "pictures/loaded_image.h"
#include "pictures/picture_helper.h"
#include "pictures/picture_tape.h"
#include "pictures/tile_pool.h"
#include "pictures/tiff_library.h"
#include "pictures/tiff_writer.h"
#include "pictures/shared/tiff_messages.h"
#include "numeric/number_operators.h"

// The value that vstout sets and returns.
unsigned char vstout_flag = 0;

namespace {

Real4 colour(double r, double g, double b, double a) {
    Real4 c = blank<Real4>();
    c.x = r;
    c.y = g;
    c.z = b;
    c.w = a;
    return c;
}

// Applies f pairwise to all four channels, alpha included.
template <typename F>
Real4 each_channel(const Real4& a, const Real4& b, F f) {
    return colour(f(a.x, b.x), f(a.y, b.y), f(a.z, b.z), f(a.w, b.w));
}

Real4 scaled(const Real4& a, double x) { return colour(a.x * x, a.y * x, a.z * x, a.w * x); }

void push_map(Interpreter* ip, MapNode* node) {
    unsigned char v[8];
    store_map_value(v, node);
    push_value(ip, Maptyp, v);
}

// Maps 0..1 onto a byte by multiplying by 256 and clamping. For example, 0.5 gives 128, 1.0 gives
// 256, which is clamped to 255, and negatives give 0.
unsigned char channel_byte(double v) {
    int32_t b = truncate_to_int32(v * 256.0);
    return static_cast<unsigned char>(b < 0 ? 0 : b > 255 ? 255 : b);
}

// "img<seconds>_": the name of a picture written without one.
std::string default_picture_name() {
    char buf[32];
    std::snprintf(buf, sizeof buf, "img%d_", static_cast<int>(std::time(nullptr)));
    return buf;
}

// Evaluator of raw's Maps: the byte at the pixel, rows in file order.
void raw_eval(int, ArgSlot*, unsigned char* result, MapNode* node, MapVisitor*, Interpreter*) {
    // Without a result place there is nothing to write. A pixel outside the raster, or a missing
    // block, reads as 0. A byte reads as byte/255, so 255 gives 1.0, from index y*width + x.
    if (!result) return;
    double v = 0.0;
    int32_t x = MapDomain.pixel.x, y = MapDomain.pixel.y;
    if (node && node->private_block && x >= 0 && y >= 0 && x < node->raster_size.x && y < node->raster_size.y)
        v = node->private_block[static_cast<size_t>(y) * node->raster_size.x + x] / 255.0;
    std::memcpy(result, &v, sizeof v);
}

void open_kind(ArgSlot* args, int kind, Interpreter* ip) {
    // The name is read before the String is released, and the release comes before opening, so
    // every path out of open_image finds the argument already dropped.
    std::string name = name_argument(args[0]);
    release_value(Stringtyp, args[0].value);
    open_image(name, kind, ip);
}

}  // namespace

std::string name_argument(const ArgSlot& slot) { return string_file_name(string_value(slot.value)); }

void open_image(const std::string& name, int kind, Interpreter* ip) {
    std::string tif = name + ".tif";
    // Why a TIFF found under the name is not read lazily: said when nothing
    // else is found, since the error then names a file that does not exist.
    std::string not_lazy;
    TIFF* t;
    // A file not opened for want of descriptors, or with no library to
    // read it, was said already and tells nothing of the file.
    bool said = false;
    {
        // Captures libtiff's messages only within this block, so later library calls are not
        // captured.
        TiffMessageCapture messages;  // a file libtiff cannot open says why
        t = open_tiff_in_search_path(tif);
        // With no descriptors left, the failure says nothing about the file itself.
        said = !t && out_of_descriptors();
        if (!t && !said) not_lazy = messages.first_error();
    }
    // libtiff names the file in some of its messages, not in others
    // ("TIFFFetchDirectory: ..."): the line names it always, once.
    const std::string named = tif + ": ";
    // Adds "name.tif: " only when the message does not already begin with it.
    if (!not_lazy.empty() && not_lazy.compare(0, named.size(), named) != 0) not_lazy = named + not_lazy;
    if (t) {
        TiffLayout layout;
        // The TIFF is closed either way, because only the layout's width and height are kept. When
        // read_tiff_layout fails, it leaves its reason in not_lazy.
        bool ok = read_tiff_layout(t, layout, &not_lazy);
        TIFFClose(t);
        if (ok) {
            MapNode* m = make_image_file_map(name, layout.width, layout.height, kind, ip);
            if (m) push_map(ip, m);
            // Returns even when the lazy Map could not be made; there is no fallback to a
            // whole-file load in that case.
            return;
        }
        // A layout failure is prefixed with the file name, and the code goes on to load the file
        // whole.
        not_lazy = tif + ": " + not_lazy;
    } else if (not_lazy.empty() && !said) {
        // libtiff says nothing of a header that points to no directory.
        std::string found_tif = tif;
        // (Found, the file was handed to the library, which tried to open.)
        if (find_in_search_path("prd", found_tif) && open_tiff_library()) not_lazy = tif + ": its header is damaged";
    }
    std::string path = name;
    LoadedImage image{};
    int32_t refused = 0;
    // The name is looked up without ".tif", and find_in_search_path writes the found location into
    // path.
    const bool found = !name.empty() && find_in_search_path("prd", path);
    // A non-null mapping means the file loaded; otherwise refused may carry the loader's error
    // code.
    if (found && (image = load_image_file(path.c_str(), &refused)).mapping) {
        MapNode* m = make_memory_map_bottom_up(image, kind, ip);
        if (m)
            push_map(ip, m);
        else
            release_loaded_image(image);
        return;
    }
    // The TIFF explanation goes to stderr only when no other file was found. The error is the
    // loader's code, or 164 when it gave none, and it names the helper program when the helper
    // could not start.
    if (!found && !not_lazy.empty()) std::fprintf(stderr, "%s\n", not_lazy.c_str());
    // A helper that cannot be started is named, not the picture.
    report_error(ip, refused ? refused : 164,
                 refused == kPictureHelperNotStarted ? picture_helper_program().c_str() : name.c_str());
}

MapNode* colour_map_of(MapNode* m, Interpreter* ip) {
    if (!m) return nullptr;
    // A Real4 Map is returned as it is. Otherwise the first conversion to Real4 whose source is
    // the Map's result type wraps m as its argument. Without such a conversion the result is null,
    // and the caller still owns m.
    if (m->result_type == Real4typ) return m;
    for (ConversionNode* c = type_record(Real4typ).conversions; c; c = c->next) {
        if (c->source != m->result_type || !c->convert) continue;
        unsigned char v[8];
        store_map_value(v, m);
        ArgSlot slot{static_cast<int16_t>(Maptyp), v};
        return make_map(Real4typ, 1, &slot, 0, c->convert, ip, nullptr, nullptr, 0);
    }
    return nullptr;
}

// ---- colour operators and conversions ---------------------------------------------------------

ZQ_HANDLER(colour_over) {
    Real4 a = load_arg<Real4>(args[0]), b = load_arg<Real4>(args[1]);
    double x = b.w;
    // Lays b over a using b's alpha x, channel by channel, as p*(1-x)+q. For example, a=(1,0,0,1)
    // and b=(0,0.5,0,0.5) give (0.5,0.5,0,1). At x of exactly 0 the result is a, and at exactly 1
    // it is b.
    Real4 r = x == 0.0 ? a : x == 1.0 ? b : each_channel(a, b, [x](double p, double q) { return p * (1.0 - x) + q; });
    deliver(ip, Real4typ, result, r);
}

ZQ_HANDLER(colour_fuzzy_plus) {
    deliver(ip, Real4typ, result, each_channel(load_arg<Real4>(args[0]), load_arg<Real4>(args[1]), fuzzy_or));
}

ZQ_HANDLER(colour_fuzzy_minus) {
    deliver(ip, Real4typ, result, each_channel(load_arg<Real4>(args[0]), load_arg<Real4>(args[1]), fuzzy_sub));
}

ZQ_HANDLER(colour_scale_below) {
    Real4 a = load_arg<Real4>(args[0]);
    double x = load_arg<double>(args[1]);
    // Only a factor below 1 scales the four channels; a factor of 1 or more leaves the colour
    // unchanged.
    deliver(ip, Real4typ, result, x < 1.0 ? scaled(a, x) : a);
}

ZQ_HANDLER(colour_fade) {
    Real4 a = load_arg<Real4>(args[0]);
    double x = load_arg<double>(args[1]);
    // A positive x scales every channel by 1-x, so 0.25 keeps 0.75 of each. Zero or negative x
    // leaves the colour unchanged.
    deliver(ip, Real4typ, result, x > 0.0 ? scaled(a, 1.0 - x) : a);
}

ZQ_HANDLER(colour_scale_rgb) {
    Real4 c = load_arg<Real4>(args[0]);
    double x = load_arg<double>(args[1]);
    // Scales red, green and blue and keeps alpha; colour_scale_alpha below does the reverse.
    deliver(ip, Real4typ, result, colour(c.x * x, c.y * x, c.z * x, c.w));
}

ZQ_HANDLER(colour_scale_alpha) {
    Real4 c = load_arg<Real4>(args[0]);
    double x = load_arg<double>(args[1]);
    deliver(ip, Real4typ, result, colour(c.x, c.y, c.z, c.w * x));
}

ZQ_HANDLER(real3_to_real4) {
    Real3 v = load_arg<Real3>(args[0]);
    // A Real3 becomes an opaque Real4 with alpha 1.
    deliver(ip, Real4typ, result, colour(v.x, v.y, v.z, 1.0));
}

ZQ_HANDLER(real4_to_real3) {
    Real4 c = load_arg<Real4>(args[0]);
    Real3 v = blank<Real3>();
    v.x = c.x;
    v.y = c.y;
    v.z = c.z;
    deliver(ip, Real3typ, result, v);
}

ZQ_HANDLER(real_to_real4) {
    double v = load_arg<double>(args[0]);
    // A Real becomes an opaque grey, the same value in all three colour channels.
    deliver(ip, Real4typ, result, colour(v, v, v, 1.0));
}

// ---- functions ---------------------------------------------------------------------------------

ZQ_HANDLER(pixel_builtin) {
    double c[4] = {0.0, 0.0, 0.0, 0.0};
    // Missing arguments stay 0, so pixel() gives (0,0,0,0) and pixel(1) gives (1,0,0,0).
    for (int i = 0; i < argc && i < 4; ++i) c[i] = load_arg<double>(args[i]);
    deliver(ip, Real4typ, result, colour(c[0], c[1], c[2], c[3]));
}

ZQ_HANDLER(colour_linpol) {
    Real4 a = load_arg<Real4>(args[0]), b = load_arg<Real4>(args[1]);
    double x = load_arg<double>(args[2]);
    // x = 0 gives a, x = 1 gives b, and x = 0.5 gives the mean of the two, alpha included.
    deliver(ip, Real4typ, result, each_channel(a, b, [x](double p, double q) { return p * (1.0 - x) + q * x; }));
}

ZQ_HANDLER(openimage_builtin) { open_kind(args, IMAGE_COLOUR, ip); }
ZQ_HANDLER(openvalimage_builtin) { open_kind(args, IMAGE_GREY, ip); }
ZQ_HANDLER(openbmpimage_builtin) { open_kind(args, IMAGE_GRADIENT, ip); }

ZQ_HANDLER(writeimage_builtin) {
    WorkTurn turn(WorkKind::Picture, ip);  // one picture at a time: a second waits
    // When the turn is not held, every argument is released and nothing is pushed.
    if (!turn.held()) {
        for (int j = 0; j < argc; ++j) release_value(args[j].type, args[j].value);
        return;
    }
    std::string name = name_argument(args[0]);
    release_value(Stringtyp, args[0].value);
    if (name.empty()) name = default_picture_name();
    // From here on the Map reference is owned by m, and each path that follows releases it, or its
    // wrapper c, once.
    MapNode* m = map_node_of(args[1].value);
    int32_t channels = argc > 2 ? load_arg<int32_t>(args[2]) : 3;
    // The channel count defaults to 3 and is clamped to 3..4, so 1 becomes 3 and 7 becomes 4.
    channels = channels < 3 ? 3 : channels > 4 ? 4 : channels;
    // The picture always takes the default raster size, not the Map's own size.
    const Int2 size = default_raster_size;
    if (!m) {
        report_error(ip, 228);
        return;
    }
    if (!picture_side_valid(size.x) || !picture_side_valid(size.y)) {
        release_map_node(m);
        report_error(ip, 409);
        return;
    }
    MapNode* c = colour_map_of(m, ip);
    if (!c) {
        release_map_node(m);
        if (!error_pending(ip)) report_error(ip, 228);
        return;
    }
    // Only Maps that depend on pixels and have a different raster are resampled.
    // wrap_raster_resample replaces the handle in v, and a null result ends the call.
    if ((c->dependency_flags & DEP_PIXEL) && (c->raster_size.x != size.x || c->raster_size.y != size.y)) {
        unsigned char v[8];
        store_map_value(v, c);
        wrap_raster_resample(v, ip);
        c = map_node_of(v);
        if (!c) return;
    }
    // The tape's name and channel count are set before inittape starts the picture.
    tape.picture_name = name;
    tape.picture_channels = channels;
    MapVisitor run;
    visit_map_roots(&c, 1, DEP_POSITION2 | DEP_PIXEL, &run, ip);
    std::vector<unsigned char> line(static_cast<size_t>(size.x) * 4);
    Real4 value;
    inittape(size.x, size.y, ip);
    // A pending error stops further rows, but endtape and the release of c still run.
    for (int32_t i = 0; i < size.y && !error_pending(ip); ++i) {
        MapDomain.pixel.y = i;
        for (int32_t j = 0; j < size.x; ++j) {
            MapDomain.pixel.x = j;
            // Each position is the pixel index over the side length, so a width of 4 gives x = 0,
            // 0.25, 0.5, 0.75.
            MapDomain.position2.x = j / static_cast<double>(size.x);
            MapDomain.position2.y = i / static_cast<double>(size.y);
            // When eval_map_if_needed writes no value, the evaluator runs in full and the value is
            // read from the node's result buffer.
            if (!eval_map_if_needed(c, reinterpret_cast<unsigned char*>(&value), &run, ip)) {
                run_map_evaluator(c, &run, ip);
                std::memcpy(&value, c->result_buffer, sizeof value);
            }
            // Each line holds 4 bytes per pixel, whatever the channel count.
            unsigned char* p = line.data() + static_cast<size_t>(j) * 4;
            p[0] = channel_byte(value.x);
            p[1] = channel_byte(value.y);
            p[2] = channel_byte(value.z);
            p[3] = channel_byte(value.w);
        }
        tapeline_bytes(line.data(), size.x, ip);
    }
    endtape(ip);
    release_map_node(c);
    if (error_pending(ip)) return;
    // A picture Map is pushed only when no error is pending.
    if (MapNode* picture = make_picture_map(ip)) push_map(ip, picture);
}

ZQ_HANDLER(zqtiffstatus_builtin) {
    print_tile_pool_status();
    int32_t zero = 0;
    // Prints the tile pool status and returns Int 0.
    push_value(ip, Inttyp, &zero);
}

ZQ_HANDLER(raw_builtin) {
    std::string name = name_argument(args[0]);
    release_value(Stringtyp, args[0].value);
    int32_t width = load_arg<int32_t>(args[1]);
    if (width < 1) {
        report_error(ip, 409);
        return;
    }
    // A regular file only: a directory opens too (and reports the largest
    // offset as its end), a FIFO waits for a writer.
    FILE* f = fopen_regular_file(name);
    if (!f) {
        report_error(ip, 164, name.c_str());
        return;
    }
    // The size comes from seeking to the end. A failed seek leaves -1, which is reported as error
    // 164.
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    std::rewind(f);
    if (size < 0) {
        std::fclose(f);
        report_error(ip, 164, name.c_str());
        return;
    }
    if (size > INT32_MAX) {
        std::fclose(f);
        report_error(ip, 409);
        return;
    }
    // The height rounds up, so 10 bytes at width 4 give height 3 and a 12-byte block.
    int64_t height = (static_cast<int64_t>(size) + width - 1) / width;
    int64_t bytes = height * width;
    if (height > INT32_MAX || bytes > INT32_MAX) {
        std::fclose(f);
        report_error(ip, 409);
        return;
    }
    // A Map with no arguments, whose private block of `bytes` bytes holds the raster that raw_eval
    // reads.
    MapNode* m = make_map(Realtyp, 0, nullptr, static_cast<int>(bytes), raw_eval, ip, nullptr, nullptr, 0);
    if (!m) {
        std::fclose(f);
        return;
    }
    // An empty file skips the read and gives a Map of height 0. A short read releases the Map.
    if (size > 0 && std::fread(m->private_block, 1, size, f) != static_cast<size_t>(size)) {
        std::fclose(f);
        release_map_node(m);
        report_error(ip, 164, name.c_str());
        return;
    }
    std::fclose(f);
    // The pixel flag and raster size let writeimage's resampling check see this Map's own size.
    m->dependency_flags |= DEP_PIXEL;
    m->raster_size = Int2{width, static_cast<int32_t>(height)};
    push_map(ip, m);
}

ZQ_HANDLER(vstout_builtin) {
    if (argc > 0) {
        // Takes the first byte of the argument's value, or 0 when there is none, then releases the
        // argument. With no argument, the current flag is returned unchanged.
        vstout_flag = args[0].value ? args[0].value[0] : 0;
        release_value(args[0].type, args[0].value);
    }
    push_value(ip, Booltyp, &vstout_flag);
}

ZQ_HANDLER(outbound_builtin) {
    // Sets the mode when an argument is given, and returns the current mode either way.
    if (argc > 0) outbound_mode = load_arg<int32_t>(args[0]);
    push_value(ip, Inttyp, &outbound_mode);
}

ZQ_HANDLER(kompres_builtin) {
    // Any nonzero argument sets compression_flag to 1.
    if (argc > 0) compression_flag = load_arg<unsigned char>(args[0]) ? 1 : 0;
    push_value(ip, Booltyp, &compression_flag);
}

// ---- registration -----------------------------------------------------------------------------

void register_image_operators() {
    const int R = Realtyp, R3 = Real3typ, R4 = Real4typ;
    add_conversion(R4, R3, real3_to_real4, 1);
    add_conversion(R3, R4, real4_to_real3, 1);
    add_conversion(R4, R, real_to_real4, 1);
    // The combining operators take precedence 60, and the scaling ones take 70.
    define_operator(false, "<-", 60, R4, {R4, R4}, colour_over, nullptr);
    define_operator(false, "+~", 60, R4, {R4, R4}, colour_fuzzy_plus, nullptr);
    define_operator(false, "-~", 60, R4, {R4, R4}, colour_fuzzy_minus, nullptr);
    define_operator(false, "/~", 70, R4, {R4, R}, colour_scale_below, nullptr);
    define_operator(false, "%~", 70, R4, {R4, R}, colour_fade, nullptr);
    define_operator(false, "<~", 70, R4, {R4, R}, colour_scale_rgb, nullptr);
    define_operator(false, ">~", 70, R4, {R4, R}, colour_scale_alpha, nullptr);
}

void register_image_functions() {
    const int M = Maptyp, I = Inttyp, R = Realtyp, B = Booltyp, S = Stringtyp, R4 = Real4typ;
    // Argument counts are given as the least and the most, so pixel takes 0 to 4 Reals and
    // writeimage takes 2 or 3 arguments.
    define_function("pixel", R4, 0, 4, {R, R, R, R}, pixel_builtin, nullptr);
    define_function("openimage", M, 1, 1, {S}, openimage_builtin, nullptr, TAG_NO_LIFT);
    define_function("openvalimage", M, 1, 1, {S}, openvalimage_builtin, nullptr, TAG_NO_LIFT);
    define_function("openbmpimage", M, 1, 1, {S}, openbmpimage_builtin, nullptr, TAG_NO_LIFT);
    define_function("writeimage", M, 2, 3, {S, M, I}, writeimage_builtin, nullptr, TAG_NO_LIFT);
    define_function("linpol", R4, 3, 3, {R4, R4, R}, colour_linpol, nullptr);
    define_function("zqtiffstatus", I, 0, 0, nullptr, zqtiffstatus_builtin, nullptr, TAG_NO_LIFT);
    define_function("raw", M, 2, 2, {S, I}, raw_builtin, nullptr, TAG_NO_LIFT);
    define_function("vstout", B, 0, 1, {-1}, vstout_builtin, nullptr, TAG_NO_LIFT);
    define_function("outbound", I, 0, 1, {I}, outbound_builtin, nullptr, TAG_NO_LIFT);
    define_function("kompres", B, 0, 1, {B}, kompres_builtin, nullptr, TAG_NO_LIFT);
}

void init_image_module() {
    // The tile pool is allocated before any function that could use it is registered.
    allocate_tile_pool();
    register_image_operators();
    register_image_functions();
    register_layer_functions();
}
