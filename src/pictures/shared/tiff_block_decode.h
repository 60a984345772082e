// The decoders of the codings whose blocks zq decodes itself, from the
// block's raw bytes, in the one pass that also tells where the data ends
// (pictures/shared/tiff_blocks.h): LZW, new-style and old-style as libtiff
// reads them, and zlib streams (deflate, both kinds). Their output is what
// libtiff's decoder hands over for a block it decodes whole, byte for
// byte: the predictor undone row by row and the samples put in this
// machine's byte order (finish_samples). No libtiff handle is needed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct libdeflate_decompressor;

// How a coded block ended, read to its end.
enum class CodedEnd {
    whole,    // the data reached the end its coding marks, within its bytes
    cut,      // the bytes ran out first
    damaged,  // the data is not of its coding (LZW: a code not yet in its
              // table; zlib: not a stream, or one that holds more than `most`)
};

// LZW: codes of 9 to 12 bits up to the end-of-information code, as libtiff
// reads them. New-style codes are packed from the high bit and widen a
// code early; old-style ones (the block begins 0x00 0x01 or so: a clear
// code written from the low bit) from the low bit, widening when the table
// outgrows the width. The table lives as long as the decoder.
class LzwDecoder {
public:
    LzwDecoder();
    // Decodes the `n` bytes at `in` into `out`, `bytes` at most, and reads
    // the codes on past them to the end-of-information code. `written`:
    // the bytes put into `out` (fewer than `bytes` when the data ends first).
    CodedEnd decode(const unsigned char* in, size_t n, unsigned char* out, size_t bytes, size_t& written);

private:
    struct Entry {
        uint16_t next;    // the entry of the string less its last byte
        uint16_t length;  // of the string
        unsigned char first, value;
        bool repeated;    // one byte over and over
    };
    template <bool old_style, typename Bits>
    CodedEnd run(Bits bits, unsigned char* out, size_t bytes, size_t& written);
    std::vector<Entry> table_;
};

// A zlib stream inflated into `out`: its first `bytes` bytes there (the
// rest of its output, up to `most` bytes in all, read and dropped), by
// libdeflate where the whole stream fits in `room` bytes of `out`, else by
// zlib as it streams. `written`: the bytes put into `out`, at most `bytes`.
// `inflater` is made at the first use and kept.
CodedEnd inflate_block(libdeflate_decompressor*& inflater, const unsigned char* in, size_t n, unsigned char* out,
                       size_t bytes, size_t room, uint64_t most, size_t& written);

// A zlib stream read to its end by zlib, its output dropped: the check of
// a stream another decoder inflates (PixarLog), and the telling of a cut
// stream from a damaged one. `most` as above.
CodedEnd zlib_stream_end(const unsigned char* in, size_t n, uint64_t most);

// The samples of a decoded block as libtiff finishes them: the predictor
// undone row by row, and wider samples in this machine's byte order.
struct SampleForm {
    uint16_t predictor = 1;  // 1 none, 2 horizontal, 3 floating point
    uint16_t bits = 8;       // of a sample
    uint16_t format = 1;     // SAMPLEFORMAT_*
    uint32_t stride = 1;     // samples a pixel (1: each in planes of its own)
    uint64_t row_bytes = 0;  // a row of the block
    bool swapped = false;    // the file's byte order is not this machine's
};

// Whether blocks of `bytes` bytes in this form are finished here as
// libtiff finishes them; libtiff decodes the others (it refuses most of
// them: a predictor of a width it does not undo).
bool finished_here(const SampleForm& form, uint64_t bytes);

// Finishes the `n` decoded bytes at `data` in place (finished_here is
// true); `scratch` holds a row for the floating-point predictor.
void finish_samples(const SampleForm& form, unsigned char* data, uint64_t n, std::vector<unsigned char>& scratch);
