// Time, random and colour built-ins.
#include "maps/time_random_colour.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <ctime>

#include "core/base_types.h"
#include "core/builtins.h"
#include "core/handler_io.h"
#include "core/interpreter.h"
#include "core/type_indices.h"
#include "maps/noise.h"
#include "maps/ode_values.h"
#include "maps/random_point_sets.h"

// Only dither draws from this seed, so dither calls never advance the startrand sequence that
// random, frandom and normrand share.
Rand48Seed dither_seed = {{5388, 9342, 24}};
double hue_correction = 1.5;
// normal_from_random returns entry 0 for the outermost draws (n = 0 or 32767) and comes close to
// entry 15 for the middle ones (n = 16383 or 16384). The entries between are reached one octave of
// the draw at a time.
const double normrand_table[16] = {4.25, 4.05,  3.86,  3.67,  3.487, 3.297, 3.097, 2.886,
                                   2.66, 2.418, 2.154, 1.863, 1.534, 1.15,  0.675, 0.0};
// Filled by build_normrand_table during registration. normal_from_random reads it, so it must be
// built before normrand runs.
double normrand_steps[15];

namespace {

// Read and set from any thread; a torn double would be a wrong clock.
std::atomic<double> time_origin{0.0};

// Sized so that w in normal_from_random runs from exactly 0 to exactly 1 across one octave.
constexpr double kOctaveBase = 0.314839627;  // 1.314839627 - 1

}  // namespace

// Whole milliseconds only, because tv_nsec is divided as an integer before scaling: 999,999,999 ns
// adds 0.999, not 1.0.
double wall_clock_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec / 1000000) * 0.001;
}

double seconds_since_origin() { return wall_clock_seconds() - time_origin.load(); }

// Moves the origin to now minus t, so seconds_since_origin reads t at once and counts on from
// there. t = 0 restarts time at zero.
void set_time_reading(double t) { time_origin.store(wall_clock_seconds() - t); }

// Each step is the change between neighbouring entries, which normal_from_random scales by w
// within an octave.
void build_normrand_table() {
    for (int k = 0; k < 15; ++k) normrand_steps[k] = normrand_table[k + 1] - normrand_table[k];
}

// Folds the 15-bit draw about its middle: m is the distance to the nearer end, and the sign says
// which half. a is the base-2 log of m + 0.5, and its whole part i picks the octave, clamped to
// -1..13 so table indices stay in 0..14. Example: n = 0 gives m = 0, a = -1, i = -1, w = 0, so z =
// normrand_table[0] = 4.25 with sign -1. n = 32767 gives m = 0 and +4.25.
double normal_from_random(int32_t n) {
    double m;
    double sign;
    if (n > 16383.5) {
        m = 32767.0 - n;
        sign = 1.0;
    } else {
        m = n;
        sign = -1.0;
    }
    double a = std::log(m + 0.5) / 0.6931471805599;
    double fi = std::floor(a);
    int i = fi < -1.0 ? -1 : fi > 13.0 ? 13 : static_cast<int>(fi);
    // At a - i = 0 this gives w = 0, and at a - i = 1 it gives (1.314839627 - 1) / kOctaveBase =
    // 1. So w moves between table entries along an exponential rather than a straight line.
    double w = (std::exp((a - i) * std::log(1.314839627)) - 1.0) / kOctaveBase;
    double z = normrand_table[i + 1] + w * normrand_steps[i + 1];
    return sign * z;
}

// Works in sixths of the hue circle: l is the position around the hexagon, k its sector and f the
// place within it. f is bent by hue_correction one way in odd sectors and the other way in even
// ones, and hsv_to_rgb undoes this. When red is largest, l runs from -1, so the hue can be
// negative. Example: (1, 0, 0.5) gives l = -0.5, k = -1, f = 0.5, warped ≈ 0.63, h ≈ -0.062.
Real3 rgb_to_hsv(const Real3& rgb) {
    const double r = rgb.x, g = rgb.y, b = rgb.z, c = hue_correction;
    double v = std::fmax(r, std::fmax(g, b));
    double e = std::fmin(r, std::fmin(g, b));
    // fmax and fmin skip a NaN operand, so a NaN channel would otherwise vanish. Here it makes v
    // NaN, and since v > 0 then fails, h and s stay 0.
    if (r != r || g != g || b != b) v = e = std::nan("");
    double h = 0.0, s = 0.0;
    // Black (v = 0) and greys (delta = 0, so s = 0) keep hue and saturation at 0.
    if (v > 0) {
        double delta = v - e;
        s = delta / v;
        if (s > 0) {
            double l;
            if (r == v)
                l = (v - b) / delta - (v - g) / delta;
            else if (g == v)
                l = 2 + (v - r) / delta - (v - b) / delta;
            else
                l = 4 + (v - g) / delta - (v - r) / delta;
            double k = std::floor(l);
            double f = l - k;
            // fmod keeps the sign of k, so k = -1 counts as odd, like k = 1.
            bool odd = std::fmod(k, 2.0) != 0.0;
            double warped = odd ? std::pow(f, 1.0 / c) : 1.0 - std::pow(1.0 - f, 1.0 / c);
            h = (k + warped) / 6;
        }
    }
    // Starting from the input keeps whatever Real3 holds besides x, y and z.
    Real3 out = rgb;
    out.x = h;
    out.y = s;
    out.z = v;
    return out;
}

Real3 hsv_to_rgb(const Real3& hsv) {
    const double c = hue_correction;
    double s = hsv.y, v = hsv.z;
    // Saturation and value are clamped into [0, 1]. The hue wraps, so only its fraction matters:
    // -0.062 lands at 0.938, sector 5, f ≈ 0.63, which gives back (1, 0, 0.5).
    if (s < 0) s = 0; else if (s > 1) s = 1;
    if (v < 0) v = 0; else if (v > 1) v = 1;
    Real3 out = hsv;
    if (!std::isfinite(hsv.x)) {
        // No sector for such a hue.
        out.x = out.y = out.z = std::nan("");
        return out;
    }
    double a = (hsv.x - std::floor(hsv.x)) * 6;
    double k = std::floor(a);
    double f = a - k;
    if (k >= 6) {
        // A hue just below a whole number whose fraction rounds up to 1:
        // that is the start of sector 0.
        k = 0;
        f = 0;
    }
    // p, q and t are a sector's fixed, falling and rising channels. The powers f^c and (1 - f)^c
    // invert the roots taken in rgb_to_hsv, and hue_correction 1 gives the plain hexagon.
    double p = (1 - s) * v;
    double q = (1 - std::pow(f, c) * s) * v;
    double t = (1 - std::pow(1 - f, c) * s) * v;
    double rgb[3];
    switch (static_cast<int>(k)) {
    case 0: rgb[0] = v; rgb[1] = t; rgb[2] = p; break;
    case 1: rgb[0] = q; rgb[1] = v; rgb[2] = p; break;
    case 2: rgb[0] = p; rgb[1] = v; rgb[2] = t; break;
    case 3: rgb[0] = p; rgb[1] = q; rgb[2] = v; break;
    case 4: rgb[0] = t; rgb[1] = p; rgb[2] = v; break;
    default: rgb[0] = v; rgb[1] = p; rgb[2] = q; break;
    }
    out.x = rgb[0];
    out.y = rgb[1];
    out.z = rgb[2];
    return out;
}

// The band y falls in and the signs of u and v choose the factors e and d, each proportional to y
// or to 1 - y. The band limits are yval's weights and their pairwise sums (0.114, 0.299, 0.413,
// 0.587, 0.701, 0.886). cb scales with |u| and cr with |u||v|, so u = 0 zeroes both and returns
// the grey (y, y, y).
Real3 nyuv_to_rgb(const Real3& yuv) {
    const double y = yuv.x, u = yuv.y, v = yuv.z;
    const double Y = y, W = 1 - y;
    const bool up = u >= 0, vp = v >= 0;
    double e, d;
    if (y < 0.114) {
        e = up ? 4.383368 * Y : -0.564 * Y;
        d = vp ? (up ? -0.713 * Y : 1.671615 * Y) : -0.713 * Y;
    } else if (y < 0.299) {
        e = up ? 0.564 * W : -0.564 * Y;
        d = vp ? (up ? 1.671615 * Y - 0.2718462 : 1.671615 * Y) : -0.713 * Y;
    } else if (y < 0.413) {
        e = up ? 0.564 * W : -0.564 * Y;
        d = vp ? (up ? 1.671615 * Y - 0.2718462 : 0.713 * W) : -0.713 * Y;
    } else if (y < 0.587) {
        e = up ? 0.564 * W : -0.564 * Y;
        d = vp ? 0.713 * W : -0.713 * Y;
    } else if (y < 0.701) {
        e = up ? 0.564 * W : -0.564 * Y;
        d = vp ? 0.713 * W : (up ? -0.713 * Y : 1.671615 * Y - 1.399769);
    } else if (y < 0.886) {
        e = up ? 0.564 * W : -0.564 * Y;
        d = vp ? 0.713 * W : (up ? -1.671615 * W : 0.2718462 - 1.671615 * W);
    } else {
        e = up ? 0.564 * W : -4.383368 * W;
        d = vp ? 0.713 * W : (up ? -1.671615 * W : 0.713 * W);
    }
    const double cb = std::fabs(u) * e;
    const double cr = std::fabs(u) * std::fabs(v) * d;
    Real3 out = yuv;
    out.x = y + 1.402525 * cr;
    out.y = y - 0.3443401 * cb - 0.7144035 * cr;
    out.z = y + 1.77305 * cb;
    return out;
}

// Picks one of four neighbouring levels, f - 1 to f + 2 on the grid 1/b, by comparing the draw r
// with thresholds t1 < t2 < t3. Example with no levels (b = 1) and x = 0.5: t1 = 0.03125, t2 =
// 0.5, t3 = 0.96875. The result is -1, 0, 1 or 2 with chances 0.03125, 0.46875, 0.46875 and
// 0.03125, whose mean is 0.5, x itself.
double dither_level(double x, double levels, bool has_levels, double r) {
    double b = has_levels ? levels + 1 : 1;
    double c = b * x;
    double f = truncate_to_int32(std::floor(c));
    double t = c - f;
    double g = (t + 1) / 2, h = 1 - g;
    double t1 = h * h / 2;
    double t2 = t1 + (1 - t / 2) * (1 - t / 2) / 2 + h * g;
    double t3 = t2 + g * g / 2 + (1 - t / 2) * t / 2;
    double level = r < t1 ? f - 1 : r < t2 ? f : r < t3 ? f + 1 : f + 2;
    return level / b;
}

namespace {

Int3 seed_words(const Rand48Seed& s) { return Int3{s.x[0], s.x[1], s.x[2]}; }

// The casts keep only the low 16 bits of each argument, so 65537 is stored as 1. The handlers then
// report the stored words.
void set_seed_words(int32_t a, int32_t b, int32_t c) {
    Rand48Seed s{{static_cast<uint16_t>(a), static_cast<uint16_t>(b), static_cast<uint16_t>(c)}};
    rand48_store_shared(startrand_seed, s);
}

double real_arg(const ArgSlot* args, int i) { return read_real(args[i].value); }

ZQ_HANDLER(realtime_builtin) { deliver_real(ip, result, wall_clock_seconds()); }
ZQ_HANDLER(time_builtin) { deliver_real(ip, result, seconds_since_origin()); }
ZQ_HANDLER(settime_builtin) {
    double t = real_arg(args, 0);
    set_time_reading(t);
    deliver_real(ip, result, t);
}

ZQ_HANDLER(startrand_int3) {
    // With no argument, the seed is only reported.
    if (argc > 0) {
        Int3 s = load_arg<Int3>(args[0]);
        set_seed_words(s.x, s.y, s.z);
    }
    deliver(ip, Int3typ, result, seed_words(rand48_load_shared(startrand_seed)));
}
ZQ_HANDLER(startrand_int) {
    Rand48Seed s = rand48_seed_from_int(read_int(args[0].value));
    rand48_store_shared(startrand_seed, s);
    deliver(ip, Int3typ, result, seed_words(s));
}
ZQ_HANDLER(startrand_three) {
    set_seed_words(read_int(args[0].value), read_int(args[1].value), read_int(args[2].value));
    deliver(ip, Int3typ, result, seed_words(rand48_load_shared(startrand_seed)));
}

ZQ_HANDLER(random_builtin) {
    int32_t r;
    if (argc == 0) {
        r = rand48_int32();
    } else {
        double x = rand48_real_shared(startrand_seed);
        // One argument n scales the draw by n before truncation to an Int. Two arguments map it
        // onto the span from lo towards hi.
        if (argc == 1) {
            r = truncate_to_int32(x * read_int(args[0].value));
        } else {
            // In 64 bits: hi - lo and the offset need not fit an Int (they
            // reach 2^32 - 1), lo plus the offset lies between lo and hi.
            int64_t lo = read_int(args[0].value), hi = read_int(args[1].value);
            int64_t offset = static_cast<int64_t>(x * static_cast<double>(hi - lo));
            r = static_cast<int32_t>(lo + offset);
        }
    }
    deliver(ip, Inttyp, result, r);
}

ZQ_HANDLER(frandom_builtin) {
    double x = rand48_real_shared(startrand_seed);
    // No argument gives the plain draw, one argument scales it, and two map it from the first
    // argument towards the second.
    if (argc == 1) x = x * real_arg(args, 0);
    if (argc == 2) x = real_arg(args, 0) + x * (real_arg(args, 1) - real_arg(args, 0));
    deliver_real(ip, result, x);
}

ZQ_HANDLER(normrand_builtin) {
    // Keeps the low 15 bits, the 0..32767 domain of normal_from_random. With two arguments, the
    // first is added and the second scales the deviate.
    double z = normal_from_random(rand48_uint31_shared(startrand_seed) & 0x7FFF);
    if (argc == 1) z = z * real_arg(args, 0);
    if (argc == 2) z = real_arg(args, 0) + z * real_arg(args, 1);
    deliver_real(ip, result, z);
}

ZQ_HANDLER(rgbtohsv_builtin) { deliver(ip, Real3typ, result, rgb_to_hsv(load_arg<Real3>(args[0]))); }
ZQ_HANDLER(hsvtorgb_builtin) { deliver(ip, Real3typ, result, hsv_to_rgb(load_arg<Real3>(args[0]))); }
ZQ_HANDLER(nyuvtorgb_builtin) { deliver(ip, Real3typ, result, nyuv_to_rgb(load_arg<Real3>(args[0]))); }
ZQ_HANDLER(yval_builtin) {
    Real3 c = load_arg<Real3>(args[0]);
    // The weights sum to 1, so a grey (g, g, g) gives g.
    deliver_real(ip, result, 0.587 * c.y + 0.299 * c.x + 0.114 * c.z);
}
ZQ_HANDLER(hcorr_builtin) {
    // The new value affects both rgbtohsv and hsvtorgb. With no argument, the value is only read.
    if (argc > 0) hue_correction = real_arg(args, 0);
    deliver_real(ip, result, hue_correction);
}

ZQ_HANDLER(dither_builtin) {
    double r = rand48_real_shared(dither_seed);
    // Without a second argument b is 1, so x is dithered between whole numbers.
    deliver_real(ip, result, dither_level(real_arg(args, 0), argc > 1 ? real_arg(args, 1) : 0.0, argc > 1, r));
}

}  // namespace

// build_normrand_table must run before normrand is callable. startrand is defined three times: for
// 0 or 1 Int3, for 1 Int, and for 3 Ints. The origin is set last, so time reads 0 at registration.
void register_time_random_functions() {
    const int I = Inttyp, R = Realtyp, I3 = Int3typ, R3 = Real3typ;
    define_function("realtime", R, 0, 0, nullptr, realtime_builtin, nullptr);
    define_function("time", R, 0, 0, nullptr, time_builtin, nullptr);
    define_function("settime", R, 1, 1, {R}, settime_builtin, nullptr);
    build_normrand_table();
    define_function("startrand", I3, 0, 1, {I3}, startrand_int3, nullptr);
    define_function("startrand", I3, 1, 1, {I}, startrand_int, nullptr);
    define_function("startrand", I3, 3, 3, {I, I, I}, startrand_three, nullptr);
    define_function("random", I, 0, 2, {I, I}, random_builtin, nullptr);
    define_function("frandom", R, 0, 2, {R, R}, frandom_builtin, nullptr);
    define_function("normrand", R, 0, 2, {R, R}, normrand_builtin, nullptr);
    define_function("rgbtohsv", R3, 1, 1, {R3}, rgbtohsv_builtin, nullptr);
    define_function("hsvtorgb", R3, 1, 1, {R3}, hsvtorgb_builtin, nullptr);
    define_function("nyuvtorgb", R3, 1, 1, {R3}, nyuvtorgb_builtin, nullptr);
    define_function("yval", R, 1, 1, {R3}, yval_builtin, nullptr);
    define_function("hcorr", R, 0, 1, {R}, hcorr_builtin, nullptr);
    register_density_functions();
    register_noise_functions();
    define_function("dither", R, 1, 2, {R, R}, dither_builtin, nullptr);
    register_ode_functions();
    set_time_reading(0.0);
}
