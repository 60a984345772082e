// The one decode of a TIFF strip or tile, which is also the check that
// the block holds its coded data whole, on every path that decodes one:
// the picture helper's own reader and the image library's reads of the
// TIFFs it reads (pictures/zqpicture/tiff_pixels.h,
// pictures/zqpicture/library_block_check.h), and the tile pool
// (pictures/tile_pool.h). Each block's bytes are read from the file once,
// into a buffer kept from block to block, and decoded once.
//
// A decoder's success does not show that its data was whole: libtiff's
// decoders stop where the block is full, without a look at the rest, and
// some fill a block whose data ran out and report success, without a
// word. So a block is judged by its own bytes: where its coding says
// where its data ends, the data must end there, within the bytes the file
// holds for the block.
//   none        the block's bytes are at least its rows' (libtiff reads
//               its rows' bytes whatever the count says, past the block)
//   LZW         the end-of-information code
//   deflate     the zlib stream's end: its final block and its Adler-32
// LZW and deflate blocks are decoded here from their raw bytes
// (pictures/shared/tiff_block_decode.h), predictor and byte order as
// libtiff hands them over, and the end is judged by what that decode
// read. The other codings are decoded by libtiff from the same bytes
// (TIFFReadFromUserBuffer), after a look at their structure:
//   PackBits    runs that fill the block's bytes
//   PixarLog    the zlib stream's end (inflated here, then by libtiff)
//   JPEG        the end-of-image marker; an early one (and damage
//               within) shows in its decoder's warnings
//               (tiff_decoded_whole); every table a scan uses defined
//               by the block or the file's JPEG tables (else its decoder
//               takes the one it kept from another block)
//   LZMA        the xz stream's end: its chunks, index and footer
//   ZSTD        the end of the frame: its last block, and its checksum
//   WebP        the length its RIFF header declares
//   NeXT        each row's codes (a literal row, a literal span, or runs
//               that fill the row), row after row up to the last
// The other codings have no end of their own: their data stops where the
// rows do. Those blocks are judged by what their decoder does
// (tiff_short_data): LERC's checks its blob's size and checksum itself
// and fails; old-style JPEG's makes up the markers and the rest of a
// block and only warns (libtiff reads its bytes itself); the fax codes
// (whose end-of-block code is optional), CCITT RLE, ThunderScan and
// SGILog (coded row after row), JBIG (whose end is its last stripe) and
// codings zq does not know may hand over a block filled out past their
// data, as a success: those are decoded twice from the one read of their
// bytes, over other bytes, and must come out the same.
#pragma once
#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pictures/shared/tiff_block_decode.h"

// What a block decodes to, for the check of its data.
struct BlockShape {
    uint64_t bytes = 0;            // the bytes libtiff decodes it to
    uint32_t width = 0, rows = 0;  // its rows, and the pixels of each
    uint32_t across = 0, down = 0; // the most pixels a block codes (JBIG's header)
};

// How a block of a coding is told short.
enum class ShortData {
    told,     // by its data's own end (the check below)
    error,    // by its decoder's error
    warning,  // by its decoder's error or warning
    silent,   // by its decoder's error or warning, or a sample it leaves
              // unwritten (decoded twice, over other bytes)
};
ShortData tiff_short_data(uint16_t compression);

// Whether the `n` bytes at `data`, a block coded in `compression`, end
// where the coding says: false, with `why` when they do not, words to
// follow the block's name ("decodes short: its deflate data ends before
// its zlib stream does", "is damaged: ..."; JBIG's after a colon: "its
// JBIG header declares ..."). The data comes in the bit
// order its coding reads, but for JBIG's: `reversed` says its bytes are
// reversed bit by bit from the order its header is read in, as libtiff's
// JBIG codec stores them when the file's fill order is the one libtiff
// runs in (the usual high bit first) and leaves them in the other.
// JPEG data is read after the file's JPEG tables (`jpeg_tables`, of
// `jpeg_tables_n` bytes; none: null), and every table a scan uses must be
// defined by one or the other ("uses quantization table 0, which neither
// it nor the file's JPEG tables define"): else its decoder takes the one
// it kept from another block.
bool coded_data_whole(uint16_t compression, const unsigned char* data, size_t n, const BlockShape& shape,
                      bool reversed, std::string& why, const unsigned char* jpeg_tables = nullptr,
                      size_t jpeg_tables_n = 0);

class TiffMessageCapture;

// After the decode of block `name` (a coding of `compression`) that gave
// `got` of its `bytes` bytes, `messages` kept meanwhile: whether it came
// out whole by what the decoder said: no error, no short count, no
// warning of libjpeg's that says it made up samples (JPEG data whose end
// marker comes early, a bad code, a lost restart marker) and, for a
// coding whose decoder only warns of data that ran out, no warning. false,
// with `why` ("NAME decodes short: " and the decoder's message, else the
// count), when not.
bool tiff_decoded_whole(uint16_t compression, const TiffMessageCapture& messages, tmsize_t got, tmsize_t bytes,
                        const std::string& name, std::string& why);

// What a decoded block shows: `bits` of each of its first `rows` rows,
// `row_bytes` apart (the samples a decoder without an end of its own must
// write).
struct Shown {
    uint64_t row_bytes;
    uint32_t rows;
    uint64_t bits;
};

// Reads and decodes the strips or tiles of a TIFF's current picture, one
// at a time, each block read once and decoded once, the check of its data
// part of that decode. A JPEG block is decoded with the tables it defines
// over the file's JPEG tables, never with a table another block defined,
// in whatever order the blocks are read. Not for two threads at once.
class TiffBlockReader {
public:
    // `file_size`: the bytes of the file the handle reads.
    TiffBlockReader(TIFF* tif, uint64_t file_size);
    ~TiffBlockReader();
    TiffBlockReader(const TiffBlockReader&) = delete;
    TiffBlockReader& operator=(const TiffBlockReader&) = delete;

    // Decodes strip or tile `number` into `out`, which holds `room` bytes
    // (at least shape.bytes, the block's): false, with `why` naming the
    // block ("strip 3 ..." or "tile 3 ..."), when its bytes do not lie
    // within the file, a count libtiff worked out for it reads bytes not
    // its own (tiff_block_placed), its coded data does not end where its
    // coding says,
    // or its decode comes out short (tiff_decoded_whole, `messages` the
    // capture of the read around it). Bytes of `out` past shape.bytes may
    // be written.
    bool read(uint32_t number, const BlockShape& shape, const Shown& shown, unsigned char* out, size_t room,
              TiffMessageCapture& messages, std::string& why);

    // What was done so far, for the tests: reads of a block's bytes from
    // the file, and decodes of a block (its own or libtiff's).
    uint64_t raw_reads() const { return raw_reads_; }
    uint64_t decodes() const { return decodes_; }

private:
    bool read_raw(uint32_t number, uint64_t count, const std::string& name, TiffMessageCapture& messages,
                  std::string& why);
    bool decode_own(const BlockShape& shape, unsigned char* out, size_t room, const std::string& name,
                    std::string& why);
    bool decode_by_libtiff(uint32_t number, const BlockShape& shape, const Shown& shown, unsigned char* out,
                           TiffMessageCapture& messages, const std::string& name, std::string& why);

    TIFF* tif_;
    uint64_t file_size_;
    bool tiled_ = false;
    uint16_t compression_ = 1;
    bool reversed_ = false;  // the file's bits are in the other fill order than libtiff runs in
    SampleForm form_;        // how libtiff finishes a block's samples
    unsigned char* raw_buffer_ = nullptr;  // a block's bytes, after room for a JPEG block's lead
    unsigned char* raw_ = nullptr;         // the block's bytes in it
    size_t raw_bytes_ = 0, raw_room_ = 0;
    unsigned char* spare_ = nullptr;  // a silent decoder's second decode
    size_t spare_room_ = 0;
    LzwDecoder* lzw_ = nullptr;
    libdeflate_decompressor* inflater_ = nullptr;
    std::vector<unsigned char> scratch_;
    // The whole DQT and DHT segments of the file's JPEG tables, after a
    // start-of-image marker: what each block is decoded after, and so the
    // only tables a block may use without defining them (a segment the
    // tables cut short restores nothing).
    std::vector<unsigned char> jpeg_lead_;
    uint64_t raw_reads_ = 0, decodes_ = 0;
};
