/*
 * While a LibraryBlockCheck exists, libtiff's directory and decoding entry points defined here
 * route the strips the image library reads of a judged picture through the check's TiffBlockReader
 * rather than libtiff's reader, recording the first shortfall and refusing it. libtiff's real
 * definitions are found with dlsym(RTLD_NEXT), once. Directory moves pass through `moving`, which
 * lets the active check follow the new directory; calls on a picture the check does not judge run
 * libtiff's code with their messages kept apart. TIFFRGBAImageGet of a stripped picture is redone
 * here strip by strip, so each strip passes read_strip. The `inside` flag marks zq's own decoding,
 * whose libtiff calls pass straight through.
 */
#include "pictures/zqpicture/library_block_check.h"

#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <limits>
#include <utility>

#include "pictures/shared/jpeg_warnings.h"
#include "pictures/shared/tiff_block_places.h"
#include "pictures/shared/tiff_blocks.h"
#include "pictures/shared/tiff_messages.h"

namespace {

// The check the defined calls route to: set by the newest constructor, cleared only by that same
// check's destructor.
LibraryBlockCheck* active = nullptr;
// zq's own decode is under way: the libtiff calls it makes are libtiff's.
bool inside = false;

template <typename Call>
void look_up_one(Call& call, void* (*lookup)(const char* name), const char* name) {
    call = reinterpret_cast<Call>(lookup(name));
}

// Resolves each libtiff entry the helper defines or calls; one not found stays null, named by
// find_libtiff_calls or answered with a libtiff error where it is called.
LibtiffCalls look_up(void* (*lookup)(const char* name)) {
    LibtiffCalls c;
    look_up_one(c.read_strip, lookup, "TIFFReadEncodedStrip");
    look_up_one(c.rgba_get, lookup, "TIFFRGBAImageGet");
    look_up_one(c.read_directory, lookup, "TIFFReadDirectory");
    look_up_one(c.set_directory, lookup, "TIFFSetDirectory");
    look_up_one(c.set_sub_directory, lookup, "TIFFSetSubDirectory");
    look_up_one(c.open, lookup, "TIFFOpen");
    look_up_one(c.fd_open, lookup, "TIFFFdOpen");
    look_up_one(c.client_open, lookup, "TIFFClientOpen");
    look_up_one(c.client_open_ext, lookup, "TIFFClientOpenExt");
    look_up_one(c.read_custom_directory, lookup, "TIFFReadCustomDirectory");
    look_up_one(c.read_exif_directory, lookup, "TIFFReadEXIFDirectory");
    look_up_one(c.read_gps_directory, lookup, "TIFFReadGPSDirectory");
    return c;
}

// Why the last look-up in the libraries after the helper failed.
std::string next_error;

// dlerror is cleared first so the message read after dlsym is this look-up's own; RTLD_NEXT skips
// this object's definitions, which would otherwise find themselves. Only a failure sets
// next_error.
void* next_definition(const char* name) {
    dlerror();
    void* found = dlsym(RTLD_NEXT, name);
    const char* error = dlerror();
    if (!found) next_error = error ? error : "no such symbol";
    return found;
}

// Without libtiff's real strip reader, a libtiff error is raised and -1 returned, as a failed read
// returns.
tmsize_t libtiff_read_strip(TIFF* tif, uint32_t strip, void* buf, tmsize_t size) {
    const auto call = libtiff_calls().read_strip;
    if (!call) {
        TIFFErrorExtR(tif, "TIFFReadEncodedStrip", "libtiff's own TIFFReadEncodedStrip is not found");
        return -1;
    }
    return call(tif, strip, buf, size);
}

// The same for TIFFRGBAImageGet, which fails with 0.
int libtiff_rgba_get(TIFFRGBAImage* img, uint32_t* raster, uint32_t w, uint32_t h) {
    const auto call = libtiff_calls().rgba_get;
    if (!call) {
        TIFFErrorExtR(img ? img->tif : nullptr, "TIFFRGBAImageGet", "libtiff's own TIFFRGBAImageGet is not found");
        return 0;
    }
    return call(img, raster, w, h);
}

// The strip's shape as TIFFReadEncodedStrip decodes it, `size` bytes at
// most (-1: all of it); false for a strip it does not give.
bool strip_shape(TIFF* tif, uint32_t strip, tmsize_t size, BlockShape& shape) {
    uint32_t w = 0, h = 0, per_strip = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) || h == 0 ||
        strip >= TIFFNumberOfStrips(tif))
        return false;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &per_strip);
    // A RowsPerStrip of 0 would divide by zero below; one above the height means a single strip of
    // the whole height.
    if (per_strip == 0) return false;
    per_strip = std::min(per_strip, h);
    // Strips are numbered plane by plane: per_plane strips cover the height, strip % per_plane is
    // its place in its plane, and the last of each plane may be short. E.g. h = 100 at 30 rows a
    // strip: per_plane = 4, strip 7 is the fourth of plane 1, with 100 - 3 x 30 = 10 rows.
    const uint32_t per_plane = (h - 1) / per_strip + 1;
    const uint32_t rows = std::min(per_strip, h - strip % per_plane * per_strip);
    const uint64_t bytes = TIFFVStripSize64(tif, rows);
    // A strip of 0 bytes, or too large for tmsize_t, is left to libtiff.
    if (bytes == 0 || bytes > static_cast<uint64_t>(std::numeric_limits<tmsize_t>::max())) return false;
    // A smaller `size` caps the bytes decoded; -1 or any larger size gives the full strip.
    shape = BlockShape{size >= 0 && static_cast<uint64_t>(size) < bytes ? static_cast<uint64_t>(size) : bytes, w, rows,
                       w, h};
    return true;
}

// Without a size procedure the file's size is taken as unbounded, UINT64_MAX.
uint64_t file_size(TIFF* tif) {
    TIFFSizeProc size = TIFFGetSizeProc(tif);
    return size ? static_cast<uint64_t>(size(TIFFClientdata(tif))) : UINT64_MAX;
}

// ---- TIFFRGBAImageGet's strips ----

constexpr int kFlipVertically = 1, kFlipHorizontally = 2;

// How the picture's orientation is turned into the one asked for (as
// libtiff's conversion turns it).
int flips(const TIFFRGBAImage* img) {
    // Each orientation is grouped with its transposed one, and only the corner of the first pixel
    // decides: a flip is needed along each axis where the picture's corner and the asked-for one
    // differ. E.g. BOTLEFT asked as TOPLEFT flips vertically only; an unknown orientation on
    // either side flips nothing.
    auto is = [&](uint16_t a, uint16_t b) { return img->req_orientation == a || img->req_orientation == b; };
    const bool top_left = is(ORIENTATION_TOPLEFT, ORIENTATION_LEFTTOP);
    const bool top_right = is(ORIENTATION_TOPRIGHT, ORIENTATION_RIGHTTOP);
    const bool bottom_right = is(ORIENTATION_BOTRIGHT, ORIENTATION_RIGHTBOT);
    const bool bottom_left = is(ORIENTATION_BOTLEFT, ORIENTATION_LEFTBOT);
    switch (img->orientation) {
    case ORIENTATION_TOPLEFT:
    case ORIENTATION_LEFTTOP:
        return top_right      ? kFlipHorizontally
               : bottom_right ? kFlipHorizontally | kFlipVertically
               : bottom_left  ? kFlipVertically
                              : 0;
    case ORIENTATION_TOPRIGHT:
    case ORIENTATION_RIGHTTOP:
        return top_left       ? kFlipHorizontally
               : bottom_right ? kFlipVertically
               : bottom_left  ? kFlipHorizontally | kFlipVertically
                              : 0;
    case ORIENTATION_BOTRIGHT:
    case ORIENTATION_RIGHTBOT:
        return top_left      ? kFlipHorizontally | kFlipVertically
               : top_right   ? kFlipVertically
               : bottom_left ? kFlipHorizontally
                             : 0;
    case ORIENTATION_BOTLEFT:
    case ORIENTATION_LEFTBOT:
        return top_left       ? kFlipVertically
               : top_right    ? kFlipHorizontally | kFlipVertically
               : bottom_right ? kFlipHorizontally
                              : 0;
    default: return 0;
    }
}

// Reverses each of the h rows of w pixels in place, after all strips are put, when a horizontal
// flip is needed.
void flip_rows(uint32_t* raster, uint32_t w, uint32_t h) {
    for (uint32_t line = 0; line < h; ++line) {
        uint32_t* left = raster + size_t{line} * w;
        for (uint32_t* right = left + w - 1; left < right; ++left, --right) std::swap(*left, *right);
    }
}

// The strips of a picture of samples side by side (or of one sample), as
// libtiff's strip reader takes them: each decoded whole, its rows handed
// to the picture's conversion; `check` decodes them.
int strips_contig(LibraryBlockCheck& check, TIFFRGBAImage* img, uint32_t* raster, uint32_t w, uint32_t h) {
    TIFF* tif = img->tif;
    uint16_t across = 1, down = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &across, &down);
    // A vertical subsampling of 0 would divide by zero when the rows are rounded up below.
    if (down == 0) {
        TIFFErrorExtR(tif, TIFFFileName(tif), "Invalid vertical YCbCr subsampling");
        return 0;
    }
    const int flip = flips(img);
    // A vertical flip builds a negative skew from w, so widths above INT_MAX are refused then.
    if ((flip & kFlipVertically) && w > INT_MAX) {
        TIFFErrorExtR(tif, TIFFFileName(tif), "Width overflow");
        return 0;
    }
    // With a vertical flip, rows are put from the raster's last line upward; a to_skew of -2w
    // steps back over the row just written and one more.
    uint32_t y = flip & kFlipVertically ? h - 1 : 0;
    const int32_t to_skew = flip & kFlipVertically ? -static_cast<int32_t>(w + w) : 0;
    uint32_t per_strip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &per_strip);
    const tmsize_t scanline = TIFFScanlineSize(tif), largest = TIFFStripSize(tif);
    // from_skew skips, in each decoded row, the columns beyond the asked width w.
    const int32_t from_skew = w < img->width ? static_cast<int32_t>(img->width - w) : 0;
    unsigned char* buf = nullptr;
    int ok = 1;
    for (uint32_t row = 0, n = 0; row < h; row += n) {
        // to_read is what is left of the strip holding this row, counting row_offset; n caps it at
        // the rows still wanted. E.g. 16 rows a strip, row_offset 5, row 0: to_read = 11, so the
        // next pass starts at a strip boundary.
        const uint32_t to_read = per_strip - (row + img->row_offset) % per_strip;
        n = row + to_read > h ? h - row : to_read;
        uint32_t sub = n;
        // The decode is rounded up to whole vertically subsampled blocks: n = 11 with down = 2
        // decodes 12 rows.
        if (sub % down != 0) sub += down - sub % down;
        // rows counts from the strip's first row, since the strip is decoded from its start; `at`
        // later skips to the wanted row and column.
        const uint32_t rows = (row + img->row_offset) % per_strip + sub;
        // rows x scanline is passed as the size, so it must fit tmsize_t.
        if (scanline > 0 && rows > static_cast<size_t>(std::numeric_limits<tmsize_t>::max() / scanline)) {
            TIFFErrorExtR(tif, TIFFFileName(tif), "Integer overflow in gtStripContig");
            ok = 0;
            break;
        }
        // One buffer of the largest strip's size is made at the first strip and reused for every
        // strip.
        if (!buf && !(buf = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(largest))))) {
            TIFFErrorExtR(tif, TIFFFileName(tif), "No space for strip buffer");
            ok = 0;
            break;
        }
        // Every strip goes through the check's read_strip; a failed one ends the loop only under
        // stoponerr, otherwise its rows are still put from whatever the buffer holds.
        if (check.read_strip(tif, TIFFComputeStrip(tif, row + img->row_offset, 0), buf, rows * scanline) < 0 &&
            img->stoponerr) {
            ok = 0;
            break;
        }
        const tmsize_t at = (row + img->row_offset) % per_strip * scanline +
                            static_cast<tmsize_t>(img->col_offset) * img->samplesperpixel;
        img->put.contig(img, raster + static_cast<tmsize_t>(y) * w, 0, y, w, n, from_skew, to_skew, buf + at);
        y += flip & kFlipVertically ? -static_cast<int32_t>(n) : static_cast<int32_t>(n);
    }
    // A horizontal flip is done once, on the finished raster.
    if (flip & kFlipHorizontally) flip_rows(raster, w, h);
    std::free(buf);
    return ok;
}

// The strips of a picture whose samples lie in planes of their own: the
// colours' planes (one, for grey) and the alpha's, a strip of each at a
// time, as libtiff's strip reader takes them.
int strips_separate(LibraryBlockCheck& check, TIFFRGBAImage* img, uint32_t* raster, uint32_t w, uint32_t h) {
    TIFF* tif = img->tif;
    const tmsize_t largest = TIFFStripSize(tif);
    const int alpha = img->alpha;
    const int flip = flips(img);
    if ((flip & kFlipVertically) && w > INT_MAX) {
        TIFFErrorExtR(tif, TIFFFileName(tif), "Width overflow");
        return 0;
    }
    uint32_t y = flip & kFlipVertically ? h - 1 : 0;
    const int32_t to_skew = flip & kFlipVertically ? -static_cast<int32_t>(w + w) : 0;
    // Grey and palette pictures have one colour plane, others three; with one, all three colour
    // pointers share the buffer's first part, so the put reads the same samples for each.
    const uint16_t colours = img->photometric == PHOTOMETRIC_MINISWHITE ||
                                     img->photometric == PHOTOMETRIC_MINISBLACK ||
                                     img->photometric == PHOTOMETRIC_PALETTE
                                 ? 1
                                 : 3;
    // The buffer holds up to four strips of the largest size, so four times it must fit tmsize_t.
    if (largest <= 0 || largest > std::numeric_limits<tmsize_t>::max() / 4) {
        TIFFErrorExtR(tif, "gtStripSeparate", "Integer overflow");
        return 0;
    }
    uint32_t per_strip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &per_strip);
    const tmsize_t scanline = TIFFScanlineSize(tif);
    const int32_t from_skew = w < img->width ? static_cast<int32_t>(img->width - w) : 0;
    // Room for three strips even with one colour plane; a fourth only with alpha.
    auto* buf = static_cast<unsigned char*>(std::malloc(static_cast<size_t>((alpha ? 4 : 3) * largest)));
    if (!buf) {
        TIFFErrorExtR(tif, TIFFFileName(tif), "No space for strip buffer");
        return 0;
    }
    unsigned char* planes[4] = {buf, buf, buf, nullptr};
    if (colours > 1) {
        planes[1] = buf + largest;
        planes[2] = buf + 2 * largest;
    }
    if (alpha) planes[3] = buf + 3 * largest;
    int ok = 1;
    for (uint32_t row = 0, n = 0; row < h; row += n) {
        const uint32_t to_read = per_strip - (row + img->row_offset) % per_strip;
        n = row + to_read > h ? h - row : to_read;
        const uint32_t first = row + img->row_offset;
        // Unlike the contiguous reader, no rounding up to a subsampling here.
        const uint32_t rows = first % per_strip + n;
        if (scanline > 0 && rows > static_cast<size_t>(std::numeric_limits<tmsize_t>::max() / scanline)) {
            TIFFErrorExtR(tif, TIFFFileName(tif), "Integer overflow in gtStripSeparate");
            ok = 0;
            break;
        }
        // The colours' planes, then the alpha's (the plane after them).
        for (uint16_t k = 0; ok && k < (colours > 1 ? 3 : 1) + (alpha ? 1 : 0); ++k) {
            const uint16_t plane = k < (colours > 1 ? 3 : 1) ? k : colours;
            unsigned char* to = plane == colours ? planes[3] : planes[k];
            // A failed plane stops the work only under stoponerr; the loop's ok test then skips
            // the planes left.
            if (check.read_strip(tif, TIFFComputeStrip(tif, first, plane), to, rows * scanline) < 0 &&
                img->stoponerr)
                ok = 0;
        }
        if (!ok) break;
        // The same offset is used in every plane's strip.
        const tmsize_t at = first % per_strip * scanline + static_cast<tmsize_t>(img->col_offset) * img->samplesperpixel;
        img->put.separate(img, raster + static_cast<tmsize_t>(y) * w, 0, y, w, n, from_skew, to_skew, planes[0] + at,
                          planes[1] + at, planes[2] + at, alpha ? planes[3] + at : nullptr);
        y += flip & kFlipVertically ? -static_cast<int32_t>(n) : static_cast<int32_t>(n);
    }
    if (flip & kFlipHorizontally) flip_rows(raster, w, h);
    std::free(buf);
    return ok;
}

}  // namespace

namespace {
// Nesting depth of checked libtiff calls on this thread, kept by InsideCheckedCall.
thread_local int checked_depth = 0;
}  // namespace

// Looked up once (at the helper's start, find_libtiff_calls).
const LibtiffCalls& libtiff_calls() {
    // A function-local static: resolved through dlsym on first use and shared afterwards.
    static const LibtiffCalls calls = look_up(next_definition);
    return calls;
}

InsideCheckedCall::InsideCheckedCall() { ++checked_depth; }
InsideCheckedCall::~InsideCheckedCall() { --checked_depth; }
bool InsideCheckedCall::now() { return checked_depth > 0; }

bool find_libtiff_calls(std::string& why, void* (*lookup)(const char* name)) {
    // With a lookup given the entries are resolved afresh through it; otherwise the cached ones
    // are used. The first missing entry, in the listed order, is named.
    const LibtiffCalls calls = lookup ? look_up(lookup) : libtiff_calls();
    const char* missing = !calls.read_strip              ? "TIFFReadEncodedStrip"
                          : !calls.rgba_get              ? "TIFFRGBAImageGet"
                          : !calls.read_directory        ? "TIFFReadDirectory"
                          : !calls.set_directory         ? "TIFFSetDirectory"
                          : !calls.set_sub_directory     ? "TIFFSetSubDirectory"
                          : !calls.open                  ? "TIFFOpen"
                          : !calls.fd_open               ? "TIFFFdOpen"
                          : !calls.client_open           ? "TIFFClientOpen"
                          : !calls.client_open_ext       ? "TIFFClientOpenExt"
                          : !calls.read_custom_directory ? "TIFFReadCustomDirectory"
                          : !calls.read_exif_directory   ? "TIFFReadEXIFDirectory"
                          : !calls.read_gps_directory    ? "TIFFReadGPSDirectory"
                                                         : nullptr;
    if (!missing) return true;
    // next_error, holding dlsym's message, is added only for the default look-up.
    why = std::string("libtiff's own ") + missing + " is not found" + (lookup ? "" : ": " + next_error);
    return false;
}

// Constructing a check makes it the active one at once; the defined calls route to it until it is
// destroyed.
LibraryBlockCheck::LibraryBlockCheck(void (*refuse)(const std::string&)) : refuse_(refuse) { active = this; }

// If the check was following a directory beside the judged picture, libtiff's messages stop being
// dropped and every decoder is restored before it goes.
LibraryBlockCheck::~LibraryBlockCheck() {
    if (active == this) active = nullptr;
    if (beside_) {
        drop_tiff_messages(false);
        set_picture_decoders(PictureDecoders::every);
    }
}

// Called after each directory move: beside_ is true when the check does not judge the directory
// now read; libtiff's messages are then dropped and the picture decoders turned off, and true
// tells moving to clear that move's messages.
bool LibraryBlockCheck::follow(TIFF* tif) {
    beside_ = !judges(tif);
    drop_tiff_messages(beside_);
    set_picture_decoders(beside_ ? PictureDecoders::none : PictureDecoders::every);
    return beside_;
}

// whole is true while no strip has failed; otherwise `why` gets the first failure's reason.
bool LibraryBlockCheck::whole(std::string& why) const {
    if (why_.empty()) return true;
    why = why_;
    return false;
}

// Counts of readers already replaced were folded into decodes_ and raw_reads_; the current
// reader's are added.
uint64_t LibraryBlockCheck::decodes() const { return decodes_ + (reader_ ? reader_->decodes() : 0); }
uint64_t LibraryBlockCheck::raw_reads() const { return raw_reads_ + (reader_ ? reader_->raw_reads() : 0); }

tmsize_t LibraryBlockCheck::read_strip(TIFF* tif, uint32_t strip, void* buf, tmsize_t size) {
    BlockShape shape;
    // A strip with no shape (missing fields, out of range, empty or too large) is left to
    // libtiff's own reader.
    if (!strip_shape(tif, strip, size, shape)) return libtiff_read_strip(tif, strip, buf, size);
    // A new reader is made for each new TIFF or directory, the old one's counts kept first; it is
    // told the whole file's size.
    if (tif != tif_ || TIFFCurrentDirectory(tif) != directory_ || !reader_) {
        if (reader_) {
            decodes_ += reader_->decodes();
            raw_reads_ += reader_->raw_reads();
        }
        reader_ = std::make_unique<TiffBlockReader>(tif, file_size(tif));
        tif_ = tif;
        directory_ = TIFFCurrentDirectory(tif);
    }
    // A capture of its own holds libtiff's messages during the block read and is handed to the
    // reader.
    TiffMessageCapture messages(TIFFFileName(tif));
    std::string why;
    // inside makes the libtiff calls the reader makes go straight to libtiff's own definitions.
    inside = true;
    // Every byte of the strip is the library's to show.
    const bool whole = reader_->read(strip, shape, Shown{shape.bytes, 1, shape.bytes * 8},
                                     static_cast<unsigned char*>(buf), static_cast<size_t>(shape.bytes), messages, why);
    inside = false;
    // The decoded size is returned, as TIFFReadEncodedStrip returns it.
    if (whole) return static_cast<tmsize_t>(shape.bytes);
    // Only the first failure's reason is kept for whole(); refuse_ hears every one.
    if (why_.empty()) why_ = why;
    if (refuse_) refuse_(why);
    return -1;
}

// ---- the calls the library makes ----

namespace {

// libtiff's own decode of a picture the library decodes beside the one
// opened: its messages and its JPEG decoder's losses are dropped, those
// kept before it stand again.
template <typename Call>
auto beside_the_picture(TIFF* tif, Call call) {
    // The call's messages and JPEG losses are set apart and captured, then cleared, so none reach
    // the picture's record; inside keeps the call's own libtiff calls from routing back to the
    // check.
    TiffMessagesApart apart;
    JpegLossesApart losses;
    TiffMessageCapture messages(TIFFFileName(tif));
    inside = true;
    const auto got = call();
    inside = false;
    messages.clear();
    return got;
}

// The library's move to another directory of `tif`. What libtiff says
// as it reads the directory is about that directory: dropped with it when
// it is not the picture's.
template <typename Call>
int moving(TIFF* tif, Call call) {
    // With no active check, or within zq's own decode, the move is libtiff's alone. Otherwise
    // messages stop being dropped, the move runs under its own capture, and when follow finds the
    // new directory is not the picture's, the move's messages are cleared.
    if (!active || inside) return call();
    drop_tiff_messages(false);
    TiffMessagesApart apart;
    JpegLossesApart losses;
    TiffMessageCapture messages(TIFFFileName(tif));
    const int got = call();
    if (active->follow(tif)) messages.clear();
    return got;
}

// libtiff's own definition of a directory call the helper defines too.
// The directory libtiff read is noted as the one TIFFReadDirectory reads
// the next of (tiff_note_next_directory).
template <typename Call, typename... Args>
int libtiff_own(Call call, const char* name, TIFF* tif, Args... args) {
    // A definition not found answers with a libtiff error and 0, as a failed directory call does.
    if (!call) {
        TIFFErrorExtR(tif, name, "libtiff's own %s is not found", name);
        return 0;
    }
    // Nested calls, from within another checked call, go straight through; only the outermost
    // notes the directory read.
    if (InsideCheckedCall::now()) return call(tif, args...);
    InsideCheckedCall in;
    const int got = call(tif, args...);
    tiff_note_next_directory(tif);
    return got;
}

}  // namespace

// A directory whose values add up to more than its file may give libtiff
// to read is not read (pictures/shared/tiff_block_places.h).
extern "C" int TIFFReadDirectory(TIFF* tif) {
    // A call made within a checked one is libtiff's own; an outer one returns 0 without reading
    // when tiff_may_read_next_directory refuses the next directory.
    if (InsideCheckedCall::now()) return libtiff_own(libtiff_calls().read_directory, "TIFFReadDirectory", tif);
    return moving(tif, [&] {
        return tiff_may_read_next_directory(tif)
                   ? libtiff_own(libtiff_calls().read_directory, "TIFFReadDirectory", tif)
                   : 0;
    });
}

// As TIFFReadDirectory, with tiff_may_set_directory judging the directory number.
extern "C" int TIFFSetDirectory(TIFF* tif, tdir_t number) {
    if (InsideCheckedCall::now())
        return libtiff_own(libtiff_calls().set_directory, "TIFFSetDirectory", tif, number);
    return moving(tif, [&] {
        return tiff_may_set_directory(tif, number)
                   ? libtiff_own(libtiff_calls().set_directory, "TIFFSetDirectory", tif, number)
                   : 0;
    });
}

// As TIFFReadDirectory, with tiff_may_read_directory judging the directory at `offset`.
extern "C" int TIFFSetSubDirectory(TIFF* tif, uint64_t offset) {
    if (InsideCheckedCall::now())
        return libtiff_own(libtiff_calls().set_sub_directory, "TIFFSetSubDirectory", tif, offset);
    return moving(tif, [&] {
        return tiff_may_read_directory(tif, offset)
                   ? libtiff_own(libtiff_calls().set_sub_directory, "TIFFSetSubDirectory", tif, offset)
                   : 0;
    });
}

extern "C" tmsize_t TIFFReadEncodedStrip(TIFF* tif, uint32_t strip, void* buf, tmsize_t size) {
    // A TIFF the active check does not judge is decoded by libtiff apart from the picture's
    // messages; a judged one goes through the check's block reader; with no check, or inside zq's
    // own decode, libtiff reads it directly.
    if (active && !inside && !active->judges(tif))
        return beside_the_picture(tif, [&] { return libtiff_read_strip(tif, strip, buf, size); });
    if (active && !inside) return active->read_strip(tif, strip, buf, size);
    return libtiff_read_strip(tif, strip, buf, size);
}

extern "C" int TIFFRGBAImageGet(TIFFRGBAImage* img, uint32_t* raster, uint32_t w, uint32_t h) {
    // The same split; a judged picture is redone strip by strip here, but tiled ones and images
    // without get or put routines are left to libtiff.
    if (active && !inside && img && !active->judges(img->tif))
        return beside_the_picture(img->tif, [&] { return libtiff_rgba_get(img, raster, w, h); });
    if (!active || inside || !img || TIFFIsTiled(img->tif) || !img->get || !img->put.any)
        return libtiff_rgba_get(img, raster, w, h);
    // isContig chooses between samples side by side and samples in planes of their own.
    return img->isContig ? strips_contig(*active, img, raster, w, h) : strips_separate(*active, img, raster, w, h);
}
