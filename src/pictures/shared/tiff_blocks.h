// The check that a TIFF strip or tile holds its coded data whole, made
// before it is decoded on every path that decodes one: the picture
// helper's own reader and its check of the blocks the image library reads
// (pictures/zqpicture/tiff_pixels.h), and the tile pool (pictures/tile_pool.h).
//
// A decoder's success does not show that its data was whole: libtiff's
// deflate decoder (libdeflate) fills a block whose data ran out with zeros
// and reports success, without a word. So a block is judged by its own
// bytes: where its coding says where its data ends, the data must end
// there, within the bytes the file holds for the block.
//   none        the block's bytes are at least its rows' (libtiff reads
//               its rows' bytes whatever the count says, past the block)
//   LZW         the end-of-information code
//   PackBits    runs that fill the block's bytes
//   deflate,    the zlib stream's end: its final block and its Adler-32
//   PixarLog
//   JPEG        the end-of-image marker; an early one (and damage
//               within) shows in its decoder's warnings
//               (tiff_decoded_whole)
//   LZMA        the xz stream's end: its chunks, index and footer
//   ZSTD        the end of the frame: its last block, and its checksum
//   WebP        the length its RIFF header declares
//   NeXT        each row's codes (a literal row, a literal span, or runs
//               that fill the row), row after row up to the last
// The other codings have no end of their own: their data stops where the
// rows do. Those blocks are judged by what their decoder does
// (tiff_short_data): LERC's checks its blob's size and checksum itself
// and fails; old-style JPEG's makes up the markers and the rest of a
// block and only warns; the fax codes (whose end-of-block code is
// optional), CCITT RLE, ThunderScan and SGILog (coded row after row),
// JBIG (whose end is its last stripe) and codings zq does not know may
// hand over a block filled out past their data, as a success.
#pragma once
#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <string>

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
// where the coding says: false, with `why` ("its deflate data ends before
// its stream does" ...), when they do not. The data comes in the bit
// order its coding reads, but for JBIG's: `reversed` says its bytes are
// reversed bit by bit from the order its header is read in, as libtiff's
// JBIG codec stores them when the file's fill order is the one libtiff
// runs in (the usual high bit first) and leaves them in the other.
bool coded_data_whole(uint16_t compression, const unsigned char* data, size_t n, const BlockShape& shape,
                      bool reversed, std::string& why);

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

// The check of strip or tile `number` of `tif` (a file of `file_size`
// bytes) before it is decoded: its bytes lie within the file, a count
// libtiff worked out for it reads only its own bytes (tiff_block_placed),
// and its coded data ends where its coding says (coded_data_whole).
// false, with `why` naming the block ("strip 3 ..." or "tile 3 ..."),
// when not.
bool tiff_block_whole(TIFF* tif, uint32_t number, uint64_t file_size, const BlockShape& shape, std::string& why);
