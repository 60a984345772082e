#include "core/print_real.h"

#include <climits>
#include <cmath>
#include <cstdio>

int32_t print_digits = 5;
double zero_threshold = 1e-05;

namespace {

// Double to int32 for values that are already whole numbers: NaN gives 0,
// values beyond the int32 range give its ends.
int32_t saturate_to_int32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// snprintf into a std::string of whatever length the text needs.
template <typename... Args>
std::string format_printf(const char* fmt, Args... args) {
    char small[64];
    int n = std::snprintf(small, sizeof small, fmt, args...);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), fmt, args...);
    text.resize(static_cast<size_t>(n));
    return text;
}

// The runtime writes at least two exponent digits; numbers here always show
// at least three (e+006), whatever the platform does.
void widen_exponent(std::string& text) {
    size_t e = text.find_first_of("eE");
    if (e == std::string::npos || e + 1 >= text.size()) return;
    size_t digits = e + 2;  // after the sign
    size_t count = text.size() - digits;
    if (count < 3) text.insert(digits, 3 - count, '0');
}

}  // namespace

std::string format_real(double x, bool newline, bool pad) {
    const int d = print_digits;
    std::string text;
    if (std::isnan(x)) {
        // Not a number: the blank of a positive number, whatever its sign bit.
        text = " nan";
    } else if (std::fabs(x) < zero_threshold || x == 0.0) {
        text = " 0.0";
    } else if (std::isinf(x)) {
        text = x < 0 ? "-inf" : " inf";
    } else {
        int32_t r = saturate_to_int32(std::ceil(std::log10(std::fabs(x))));
        if (r > d || r < -(d / 2)) {
            // A negative precision counts as none given (six digits).
            text = format_printf("% .*e", d - 1, x);
            widen_exponent(text);
        } else {
            text = format_printf("%# .*f", d - (r > 0 ? r : 0), x);
            size_t end = text.find_last_not_of('0');
            text.resize(end + 1);
            if (text.back() == '.') text.push_back('0');
        }
    }
    if (pad && d + 3 > 0 && text.size() < static_cast<size_t>(d) + 3)
        text.append(static_cast<size_t>(d) + 3 - text.size(), ' ');
    if (newline) text.push_back('\n');
    return text;
}

void print_real(double x, bool newline, bool pad) {
    std::string text = format_real(x, newline, pad);
    std::fputs(text.c_str(), stdout);
}

void set_print_precision(double x) {
    // Written so that NaN falls through to 0, like every other conversion of
    // NaN here.
    double z = x > 1.0 ? 1.0 : (x >= 0.0 ? x : 0.0);
    zero_threshold = z;
    if (z <= 1e-16) {
        print_digits = 16;
    } else {
        int32_t digits = saturate_to_int32(std::floor(0.5 - std::log10(z)));
        print_digits = digits < 0 ? 0 : digits;
    }
}
