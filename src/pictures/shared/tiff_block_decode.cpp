#include "pictures/shared/tiff_block_decode.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

// ---- LZW's bits ----

// New-style codes: from the high bit of each byte.
class HighBitsFirst {
public:
    HighBitsFirst(const unsigned char* p, size_t n) : p_(p), end_(p + n) {}
    // The next `width` bits, or -1 when the data holds fewer.
    int get(unsigned width) {
        if (count_ < width) {
            refill();
            if (count_ < width) return -1;
        }
        const auto code = static_cast<int>(held_ >> (64 - width));
        held_ <<= width;
        count_ -= width;
        return code;
    }

private:
    // Whole bytes after the bits held. Eight at a time where eight are
    // left: the bits of a byte taken only in part stand where the next
    // refill puts the same byte again.
    void refill() {
        if (end_ - p_ >= 8) {
            uint64_t w;
            std::memcpy(&w, p_, sizeof w);
            held_ |= __builtin_bswap64(w) >> count_;
            const unsigned take = (63 - count_) >> 3;
            p_ += take;
            count_ += take * 8;
            return;
        }
        for (; count_ <= 56 && p_ < end_; count_ += 8) held_ |= uint64_t{*p_++} << (56 - count_);
    }

    const unsigned char* p_;
    const unsigned char* end_;
    uint64_t held_ = 0;
    unsigned count_ = 0;
};

// Old-style codes: from the low bit of each byte.
class LowBitsFirst {
public:
    LowBitsFirst(const unsigned char* p, size_t n) : p_(p), end_(p + n) {}
    int get(unsigned width) {
        for (; count_ < width && count_ <= 56 && p_ < end_; count_ += 8) held_ |= uint64_t{*p_++} << count_;
        if (count_ < width) return -1;
        const auto code = static_cast<int>(held_ & ((1u << width) - 1));
        held_ >>= width;
        count_ -= width;
        return code;
    }

private:
    const unsigned char* p_;
    const unsigned char* end_;
    uint64_t held_ = 0;
    unsigned count_ = 0;
};

constexpr int kClear = 256, kEnd = 257, kFirst = 258;
// libtiff's table: 4096 codes, and 1024 more for old files that clear it late.
constexpr int kTableSize = 4095 + 1024;

// ---- zlib streams ----

// Inflates by zlib as the stream goes: the first `bytes` bytes of its
// output into `out`, the rest dropped.
CodedEnd zlib_inflate(const unsigned char* p, size_t n, unsigned char* out, size_t bytes, uint64_t most,
                      size_t& written) {
    written = 0;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return CodedEnd::damaged;
    unsigned char sink[16384];
    uint64_t total = 0;
    size_t left = n;
    int r = Z_OK;
    z.next_in = const_cast<unsigned char*>(p);
    while (r == Z_OK && total <= most) {
        if (z.avail_in == 0) {
            if (left == 0) break;
            const auto chunk = static_cast<uInt>(std::min<size_t>(left, 1u << 30));
            z.avail_in = chunk;
            left -= chunk;
        }
        const bool into_out = written < bytes;
        const size_t room = into_out ? std::min<size_t>(bytes - written, 1u << 30) : sizeof sink;
        z.next_out = into_out ? out + written : sink;
        z.avail_out = static_cast<uInt>(room);
        r = inflate(&z, Z_NO_FLUSH);
        const size_t got = room - z.avail_out;
        total += got;
        if (into_out) written += got;
        if (r == Z_BUF_ERROR && z.avail_in == 0 && left > 0) r = Z_OK;
    }
    inflateEnd(&z);
    if (r == Z_STREAM_END && total <= most) return CodedEnd::whole;
    if (total > most || r == Z_DATA_ERROR || r == Z_NEED_DICT || r == Z_MEM_ERROR || r == Z_STREAM_ERROR)
        return CodedEnd::damaged;
    return CodedEnd::cut;  // the input ran out
}

// ---- the samples ----

template <typename T>
T load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void store(unsigned char* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

template <typename T>
T swapped(T v) {
    static_assert(sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
    if constexpr (sizeof(T) == 2)
        return __builtin_bswap16(v);
    else if constexpr (sizeof(T) == 4)
        return __builtin_bswap32(v);
    else
        return __builtin_bswap64(v);
}

// Each value of `n` bytes of `T` in the other byte order.
template <typename T>
void swap_each(unsigned char* p, uint64_t n) {
    for (uint64_t i = 0; i + sizeof(T) <= n; i += sizeof(T)) store(p + i, swapped(load<T>(p + i)));
}

// Horizontal differences undone along a row of `n` bytes: each sample
// plus the one a pixel before it, in its sample's width (wrapping).
template <typename T>
void horizontal_sums(unsigned char* row, uint64_t n, uint32_t stride, bool swap) {
    if constexpr (sizeof(T) > 1)
        if (swap) swap_each<T>(row, n);
    const uint64_t step = uint64_t{stride} * sizeof(T);
    if constexpr (sizeof(T) == 1) {
        if (stride == 3) {
            unsigned r = row[0], g = row[1], b = row[2];
            for (uint64_t i = 3; i + 3 <= n; i += 3) {
                row[i] = static_cast<unsigned char>(r += row[i]);
                row[i + 1] = static_cast<unsigned char>(g += row[i + 1]);
                row[i + 2] = static_cast<unsigned char>(b += row[i + 2]);
            }
            return;
        }
        if (stride == 4) {
            unsigned r = row[0], g = row[1], b = row[2], a = row[3];
            for (uint64_t i = 4; i + 4 <= n; i += 4) {
                row[i] = static_cast<unsigned char>(r += row[i]);
                row[i + 1] = static_cast<unsigned char>(g += row[i + 1]);
                row[i + 2] = static_cast<unsigned char>(b += row[i + 2]);
                row[i + 3] = static_cast<unsigned char>(a += row[i + 3]);
            }
            return;
        }
    }
    for (uint64_t i = step; i + sizeof(T) <= n; i += sizeof(T))
        store(row + i, static_cast<T>(load<T>(row + i) + load<T>(row + i - step)));
}

// The floating-point predictor undone along a row of `n` bytes: byte
// differences summed over the whole row, whose bytes stand in planes (the
// high byte of every sample first); the samples then put together in this
// machine's order.
void floating_point_sums(unsigned char* row, uint64_t n, uint32_t stride, unsigned width,
                         std::vector<unsigned char>& scratch) {
    for (uint64_t i = stride; i < n; ++i) row[i] = static_cast<unsigned char>(row[i] + row[i - stride]);
    scratch.assign(row, row + n);
    const uint64_t count = n / width;
    for (uint64_t k = 0; k < count; ++k)
        for (unsigned b = 0; b < width; ++b) {
            const unsigned plane = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? b : width - 1 - b;
            row[width * k + b] = scratch[plane * count + k];
        }
}

}  // namespace

// ---- LZW ----

LzwDecoder::LzwDecoder() : table_(kTableSize) {
    for (int c = 0; c < 256; ++c)
        table_[c] = Entry{0, 1, static_cast<unsigned char>(c), static_cast<unsigned char>(c), true};
}

CodedEnd LzwDecoder::decode(const unsigned char* in, size_t n, unsigned char* out, size_t bytes, size_t& written) {
    // libtiff tells old-style data by its first bytes.
    if (n >= 2 && in[0] == 0 && (in[1] & 1) != 0) return run<true>(LowBitsFirst(in, n), out, bytes, written);
    return run<false>(HighBitsFirst(in, n), out, bytes, written);
}

// The table and the codes' widths as libtiff keeps them: each code but
// the first after a clear enters a string, the last one's and the first
// byte of its own (of the last one's, for the code being entered); past
// the widest code the table fills on at 12 bits (new style: up to its
// end, and no code but a clear or the end may follow). A code beyond the
// table is refused, as libtiff refuses it. Strings are written from
// their last byte back.
template <bool old_style, typename Bits>
CodedEnd LzwDecoder::run(Bits bits, unsigned char* out, size_t bytes, size_t& written) {
    Entry* const t = table_.data();
    // The widest code of the width: new-style codes widen a code early.
    constexpr int early = old_style ? 0 : 1;
    int free = -1;  // the next entry; none before the first clear
    int old = 0;
    unsigned width = 9;
    int widest = 511 - early;
    unsigned char* op = out;
    unsigned char* const end = out + bytes;
    // Enters the string of the last code and `value` as the next entry.
    auto enter = [&](unsigned char value) {
        Entry& e = t[free];
        const Entry before = t[old];
        e.next = static_cast<uint16_t>(old);
        e.length = static_cast<uint16_t>(before.length + 1);
        e.first = before.first;
        e.value = value;
        e.repeated = before.repeated && before.value == value;
        if (++free > widest) {
            width = std::min(width + 1, 12u);
            widest = (1 << width) - 1 - early;
            if (!old_style && free >= kTableSize) free = -1;  // a clear or the end must follow
        }
    };
    CodedEnd how = CodedEnd::whole;
    for (;;) {
        int code = bits.get(width);
        if (code < 0) {
            how = CodedEnd::cut;
            break;
        }
        if (code >= kFirst) {
            if (static_cast<unsigned>(free) >= static_cast<unsigned>(kTableSize) || code > free) {
                how = CodedEnd::damaged;
                break;
            }
            enter(code == free ? t[old].first : t[code].first);
            old = code;
            // The string out, written from its last byte back; once the
            // block is full the codes are only read on, to their end.
            const Entry& e = t[code];
            const auto left = static_cast<size_t>(end - op);
            size_t length = e.length;
            if (length <= left) {
                if (length == 2) {
                    op[0] = e.first;
                    op[1] = e.value;
                } else if (length == 3) {
                    op[0] = e.first;
                    op[1] = t[e.next].value;
                    op[2] = e.value;
                } else if (e.repeated) {
                    std::memset(op, e.value, length);
                } else {
                    int k = code;
                    for (unsigned char* at = op + length; at > op; k = t[k].next) *--at = t[k].value;
                }
                op += length;
            } else if (left > 0) {  // the block ends inside the string: its first bytes
                int k = code;
                for (; length > left; --length) k = t[k].next;
                for (unsigned char* at = end; at > op; k = t[k].next) *--at = t[k].value;
                op = end;
            }
            continue;
        }
        if (code < kClear) {
            if (static_cast<unsigned>(free) >= static_cast<unsigned>(kTableSize)) {
                how = CodedEnd::damaged;
                break;
            }
            enter(static_cast<unsigned char>(code));
            old = code;
            if (op < end) *op++ = static_cast<unsigned char>(code);
            continue;
        }
        if (code == kEnd) break;
        // A clear: the table anew, and the next code enters nothing.
        free = kFirst;
        width = 9;
        widest = 511 - early;
        while ((code = bits.get(width)) == kClear) {}
        if (code < 0) {
            how = CodedEnd::cut;
            break;
        }
        if (code == kEnd) break;
        if (code > kEnd) {
            how = CodedEnd::damaged;
            break;
        }
        old = code;
        if (op < end) *op++ = static_cast<unsigned char>(code);
    }
    written = static_cast<size_t>(op - out);
    return how;
}

// ---- zlib ----

CodedEnd inflate_block(libdeflate_decompressor*& inflater, const unsigned char* in, size_t n, unsigned char* out,
                       size_t bytes, size_t room, uint64_t most, size_t& written) {
    written = 0;
    if (!inflater) inflater = libdeflate_alloc_decompressor();
    if (inflater) {
        size_t used = 0, got = 0;
        switch (libdeflate_zlib_decompress_ex(inflater, in, n, out, room, &used, &got)) {
        case LIBDEFLATE_SUCCESS:
            written = std::min(got, bytes);
            return got <= most ? CodedEnd::whole : CodedEnd::damaged;
        case LIBDEFLATE_BAD_DATA:
            // Refused: zlib tells whether the stream was cut or is damaged.
            return zlib_stream_end(in, n, most) == CodedEnd::cut ? CodedEnd::cut : CodedEnd::damaged;
        default: break;  // more output than `room` (or no memory): zlib streams it
        }
    }
    return zlib_inflate(in, n, out, bytes, most, written);
}

CodedEnd zlib_stream_end(const unsigned char* in, size_t n, uint64_t most) {
    size_t written = 0;
    return zlib_inflate(in, n, nullptr, 0, most, written);
}

// ---- the samples ----

bool finished_here(const SampleForm& f, uint64_t bytes) {
    const unsigned width = f.bits / 8u;
    const bool rows = f.row_bytes > 0 && bytes % f.row_bytes == 0 && f.bits % 8 == 0 &&
                      f.row_bytes % (uint64_t{f.stride} * width) == 0;
    switch (f.predictor) {
    case 1: return true;
    case 2: return rows && (f.bits == 8 || f.bits == 16 || f.bits == 32 || f.bits == 64);
    case 3:
        return rows && f.format == 3 /* SAMPLEFORMAT_IEEEFP */ &&
               (f.bits == 16 || f.bits == 24 || f.bits == 32 || f.bits == 64);
    default: return false;
    }
}

void finish_samples(const SampleForm& f, unsigned char* data, uint64_t n, std::vector<unsigned char>& scratch) {
    if (f.predictor == 1) {
        if (!f.swapped) return;
        // As libtiff reads samples of these widths in the other order;
        // complex numbers by their parts.
        const bool complex = f.format == 5 || f.format == 6;  // SAMPLEFORMAT_COMPLEXINT, _COMPLEXIEEEFP
        switch (f.bits) {
        case 16: swap_each<uint16_t>(data, n); break;
        case 24:
            for (uint64_t i = 0; i + 3 <= n; i += 3) std::swap(data[i], data[i + 2]);
            break;
        case 32:
            if (f.format == 5)
                swap_each<uint16_t>(data, n);
            else
                swap_each<uint32_t>(data, n);
            break;
        case 64:
            if (complex)
                swap_each<uint32_t>(data, n);
            else
                swap_each<uint64_t>(data, n);
            break;
        case 128: swap_each<uint64_t>(data, n); break;
        default: break;
        }
        return;
    }
    for (uint64_t at = 0; at + f.row_bytes <= n; at += f.row_bytes) {
        unsigned char* row = data + at;
        if (f.predictor == 3) {
            floating_point_sums(row, f.row_bytes, f.stride, f.bits / 8u, scratch);
            continue;
        }
        switch (f.bits) {
        case 8: horizontal_sums<uint8_t>(row, f.row_bytes, f.stride, false); break;
        case 16: horizontal_sums<uint16_t>(row, f.row_bytes, f.stride, f.swapped); break;
        case 32: horizontal_sums<uint32_t>(row, f.row_bytes, f.stride, f.swapped); break;
        default: horizontal_sums<uint64_t>(row, f.row_bytes, f.stride, f.swapped); break;
        }
    }
}
