// libtiff, opened at its first use rather than at every start of zq.
//
// Linked the ordinary way, libtiff and the codec libraries it pulls in
// (JPEG, WebP, Zstandard, LZMA, LERC, JBIG, libdeflate) are loaded and
// bound before main on every run, also by the scripts that never touch a
// TIFF file. As for FreeImage (maps/freeimage_library.cpp), the libtiff
// calls zq makes are defined here, hidden: the first opens the library and
// each forwards to the library's own function. The calls that take a
// variable argument list forward to the library's va_list forms, as the
// library's own do.
//
// libdeflate, which zq's decode of deflated blocks calls
// (pictures/shared/tiff_block_decode.h), is opened with it the same way:
// libtiff loads it anyway.
//
// zq's message handlers (pictures/shared/tiff_messages.h) are installed as the library
// opens, not at start: before any other call of zq's reaches it, and before
// a program's own setting of them (the fuzzers silence libtiff) takes effect.
//
// Should the library fail to open, zq says so on stderr (once, unless it
// was for want of descriptors) and no TIFF file opens (TIFFOpen answers
// null), so callers report their numbered errors as for a file they
// cannot read; the other calls need a TIFF handle, which only an opened
// library gives.
#include <libdeflate.h>
#include <tiffio.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <mutex>

#include "core/regular_file.h"
#include "pictures/late_library.h"
#include "pictures/tiff_library.h"
#include "pictures/shared/tiff_block_places.h"
#include "pictures/shared/tiff_messages.h"

#ifndef ZQ_TIFF_LIBRARY
#define ZQ_TIFF_LIBRARY "libtiff.so.6"
#endif
#ifndef ZQ_DEFLATE_LIBRARY
#define ZQ_DEFLATE_LIBRARY "libdeflate.so.0"
#endif

#define ZQ_TIFF_CALLS(X)                                                                                        \
    X(TIFFClose) X(TIFFFlush) X(TIFFVGetField) X(TIFFVGetFieldDefaulted) X(TIFFTileSize64) X(TIFFFileno)    \
        X(TIFFIsTiled) X(TIFFVSetField) X(TIFFSetErrorHandler) X(TIFFSetWarningHandler) X(TIFFOpen)          \
            X(TIFFFdOpen) X(TIFFComputeTile) X(TIFFCheckTile) X(TIFFReadEncodedTile) X(TIFFWriteEncodedTile)      \
                X(TIFFClientOpen) X(TIFFNumberOfTiles) X(TIFFNumberOfStrips) X(TIFFGetStrileOffset)              \
                    X(TIFFGetStrileByteCount) X(TIFFVStripSize64) X(TIFFReadRawTile) X(TIFFReadRawStrip)         \
                        X(TIFFReverseBits) X(TIFFIsMSB2LSB) X(TIFFFileName) X(TIFFCurrentDirOffset)          \
                            X(TIFFGetClientInfo) X(TIFFSetClientInfo) X(TIFFReadEncodedStrip)                 \
                                X(TIFFReadFromUserBuffer) X(TIFFIsByteSwapped) X(TIFFScanlineSize64)         \
                                    X(TIFFTileRowSize64) X(TIFFClientdata) X(TIFFGetReadProc)                \
                                        X(TIFFGetSeekProc) X(TIFFGetSizeProc) X(TIFFFieldWithTag) X(TIFFFieldName)
#define ZQ_DEFLATE_CALLS(X) X(libdeflate_alloc_decompressor) X(libdeflate_zlib_decompress_ex) X(libdeflate_free_decompressor)

namespace {

struct TiffCalls {
    bool loaded = false;
#define ZQ_FIELD(name) decltype(&::name) name = nullptr;
    ZQ_TIFF_CALLS(ZQ_FIELD)
    ZQ_DEFLATE_CALLS(ZQ_FIELD)
#undef ZQ_FIELD
};

TiffCalls open_libtiff() {
    TiffCalls c;
#define ZQ_FIND(name) find(#name, c.name);
    c.loaded = open_late_library("TIFF library", ZQ_TIFF_LIBRARY, [&c](auto find) { ZQ_TIFF_CALLS(ZQ_FIND) }) &&
               open_late_library("deflate library", ZQ_DEFLATE_LIBRARY, [&c](auto find) { ZQ_DEFLATE_CALLS(ZQ_FIND) });
#undef ZQ_FIND
    return c.loaded ? c : TiffCalls{};
}

// The table being opened, on the thread that opens it: the handlers are
// installed through the calls below while the opening is still under way.
thread_local const TiffCalls* opening = nullptr;

TiffCalls open_with_handlers() {
    TiffCalls c = open_libtiff();
    if (c.loaded) {
        opening = &c;
        set_tiff_message_handlers();
        opening = nullptr;
    }
    return c;
}

// Opened once, by whichever thread needs it first; zq's message handlers
// are in place before any other call of zq's reaches the library. An
// opening refused for want of descriptors (a tight ulimit -n) is not the
// last: the next call tries again, so that every file refused meanwhile
// has the limit said as its reason, and a descriptor freed lets the
// library open.
const TiffCalls& calls() {
    if (opening) return *opening;
    static std::atomic<const TiffCalls*> opened{nullptr};
    if (const TiffCalls* c = opened.load(std::memory_order_acquire)) return *c;
    static std::mutex m;
    std::lock_guard<std::mutex> lock(m);
    if (const TiffCalls* c = opened.load(std::memory_order_relaxed)) return *c;
    static const TiffCalls none{};
    const TiffCalls c = open_with_handlers();
    const int error = errno;
    if (!c.loaded && out_of_descriptors(error)) return none;
    opened.store(new TiffCalls(c), std::memory_order_release);
    return *opened.load(std::memory_order_relaxed);
}

}  // namespace

// Opening a file reads its first directory, all its entries' values
// with it: a directory whose values add up to more than its file may give
// libtiff to read is refused before libtiff is handed it
// (pictures/shared/tiff_block_places.h), said as libtiff's errors are.
// zq reads no other directory of a file.
ZQ_HIDDEN TIFF* TIFFOpen(const char* name, const char* mode) {
    return calls().loaded && tiff_may_open_path(name, mode) ? calls().TIFFOpen(name, mode) : nullptr;
}

ZQ_HIDDEN TIFF* TIFFFdOpen(int fd, const char* name, const char* mode) {
    return calls().loaded && tiff_may_open_descriptor(fd, name, mode) ? calls().TIFFFdOpen(fd, name, mode) : nullptr;
}

ZQ_HIDDEN TIFF* TIFFClientOpen(const char* name, const char* mode, thandle_t handle, TIFFReadWriteProc read,
                               TIFFReadWriteProc write, TIFFSeekProc seek, TIFFCloseProc close, TIFFSizeProc size,
                               TIFFMapFileProc map, TIFFUnmapFileProc unmap) {
    if (!calls().loaded) return nullptr;
    TiffInput in;
    in.client = handle;
    in.read = read;
    in.seek = seek;
    in.size = size ? static_cast<uint64_t>(size(handle)) : 0;
    if (!tiff_may_open(in, name, mode)) return nullptr;
    return calls().TIFFClientOpen(name, mode, handle, read, write, seek, close, size, map, unmap);
}

ZQ_HIDDEN TIFFErrorHandler TIFFSetErrorHandler(TIFFErrorHandler handler) {
    return calls().loaded ? calls().TIFFSetErrorHandler(handler) : nullptr;
}

ZQ_HIDDEN TIFFErrorHandler TIFFSetWarningHandler(TIFFErrorHandler handler) {
    return calls().loaded ? calls().TIFFSetWarningHandler(handler) : nullptr;
}

// The calls below take a TIFF handle, which only an opened library can have
// made: calls() is open.
ZQ_HIDDEN void TIFFClose(TIFF* tif) { calls().TIFFClose(tif); }

ZQ_HIDDEN int TIFFFlush(TIFF* tif) { return calls().TIFFFlush(tif); }

ZQ_HIDDEN int TIFFGetField(TIFF* tif, uint32_t tag, ...) {
    va_list ap;
    va_start(ap, tag);
    int r = calls().TIFFVGetField(tif, tag, ap);
    va_end(ap);
    return r;
}

ZQ_HIDDEN int TIFFGetFieldDefaulted(TIFF* tif, uint32_t tag, ...) {
    va_list ap;
    va_start(ap, tag);
    int r = calls().TIFFVGetFieldDefaulted(tif, tag, ap);
    va_end(ap);
    return r;
}

ZQ_HIDDEN int TIFFSetField(TIFF* tif, uint32_t tag, ...) {
    va_list ap;
    va_start(ap, tag);
    int r = calls().TIFFVSetField(tif, tag, ap);
    va_end(ap);
    return r;
}

ZQ_HIDDEN uint64_t TIFFTileSize64(TIFF* tif) { return calls().TIFFTileSize64(tif); }

ZQ_HIDDEN int TIFFFileno(TIFF* tif) { return calls().TIFFFileno(tif); }

ZQ_HIDDEN int TIFFIsTiled(TIFF* tif) { return calls().TIFFIsTiled(tif); }

ZQ_HIDDEN const TIFFField* TIFFFieldWithTag(TIFF* tif, uint32_t tag) { return calls().TIFFFieldWithTag(tif, tag); }

ZQ_HIDDEN const char* TIFFFieldName(const TIFFField* field) { return calls().TIFFFieldName(field); }

ZQ_HIDDEN uint32_t TIFFComputeTile(TIFF* tif, uint32_t x, uint32_t y, uint32_t z, uint16_t s) {
    return calls().TIFFComputeTile(tif, x, y, z, s);
}

ZQ_HIDDEN int TIFFCheckTile(TIFF* tif, uint32_t x, uint32_t y, uint32_t z, uint16_t s) {
    return calls().TIFFCheckTile(tif, x, y, z, s);
}

ZQ_HIDDEN tmsize_t TIFFReadEncodedTile(TIFF* tif, uint32_t tile, void* buf, tmsize_t size) {
    return calls().TIFFReadEncodedTile(tif, tile, buf, size);
}

ZQ_HIDDEN tmsize_t TIFFWriteEncodedTile(TIFF* tif, uint32_t tile, void* data, tmsize_t cc) {
    return calls().TIFFWriteEncodedTile(tif, tile, data, cc);
}

ZQ_HIDDEN uint32_t TIFFNumberOfTiles(TIFF* tif) { return calls().TIFFNumberOfTiles(tif); }

ZQ_HIDDEN uint32_t TIFFNumberOfStrips(TIFF* tif) { return calls().TIFFNumberOfStrips(tif); }

ZQ_HIDDEN uint64_t TIFFGetStrileOffset(TIFF* tif, uint32_t strile) { return calls().TIFFGetStrileOffset(tif, strile); }

ZQ_HIDDEN uint64_t TIFFGetStrileByteCount(TIFF* tif, uint32_t strile) {
    return calls().TIFFGetStrileByteCount(tif, strile);
}

ZQ_HIDDEN uint64_t TIFFVStripSize64(TIFF* tif, uint32_t rows) { return calls().TIFFVStripSize64(tif, rows); }

ZQ_HIDDEN tmsize_t TIFFReadRawTile(TIFF* tif, uint32_t tile, void* buf, tmsize_t size) {
    return calls().TIFFReadRawTile(tif, tile, buf, size);
}

ZQ_HIDDEN tmsize_t TIFFReadRawStrip(TIFF* tif, uint32_t strip, void* buf, tmsize_t size) {
    return calls().TIFFReadRawStrip(tif, strip, buf, size);
}

ZQ_HIDDEN int TIFFIsMSB2LSB(TIFF* tif) { return calls().TIFFIsMSB2LSB(tif); }

ZQ_HIDDEN int TIFFIsByteSwapped(TIFF* tif) { return calls().TIFFIsByteSwapped(tif); }

ZQ_HIDDEN uint64_t TIFFScanlineSize64(TIFF* tif) { return calls().TIFFScanlineSize64(tif); }

ZQ_HIDDEN uint64_t TIFFTileRowSize64(TIFF* tif) { return calls().TIFFTileRowSize64(tif); }

ZQ_HIDDEN thandle_t TIFFClientdata(TIFF* tif) { return calls().TIFFClientdata(tif); }

ZQ_HIDDEN TIFFReadWriteProc TIFFGetReadProc(TIFF* tif) { return calls().TIFFGetReadProc(tif); }

ZQ_HIDDEN TIFFSeekProc TIFFGetSeekProc(TIFF* tif) { return calls().TIFFGetSeekProc(tif); }

ZQ_HIDDEN TIFFSizeProc TIFFGetSizeProc(TIFF* tif) { return calls().TIFFGetSizeProc(tif); }

ZQ_HIDDEN int TIFFReadFromUserBuffer(TIFF* tif, uint32_t strile, void* in, tmsize_t in_size, void* out,
                                     tmsize_t out_size) {
    return calls().TIFFReadFromUserBuffer(tif, strile, in, in_size, out, out_size);
}

// Weak, and not hidden: the picture helper's reader, built into the test
// programs beside zq's library, defines this call itself for the image
// library (pictures/zqpicture/library_block_check.h), and its definition
// stands there. zq itself reads no strips through it (the tile pool reads
// tiles), and exports nothing a library could bind to.
__attribute__((weak)) tmsize_t TIFFReadEncodedStrip(TIFF* tif, uint32_t strip, void* buf, tmsize_t size) {
    return calls().TIFFReadEncodedStrip(tif, strip, buf, size);
}

ZQ_HIDDEN const char* TIFFFileName(TIFF* tif) { return calls().TIFFFileName(tif); }

ZQ_HIDDEN uint64_t TIFFCurrentDirOffset(TIFF* tif) { return calls().TIFFCurrentDirOffset(tif); }

ZQ_HIDDEN void* TIFFGetClientInfo(TIFF* tif, const char* name) { return calls().TIFFGetClientInfo(tif, name); }

ZQ_HIDDEN void TIFFSetClientInfo(TIFF* tif, void* data, const char* name) {
    calls().TIFFSetClientInfo(tif, data, name);
}

// No handle is needed to reverse bits, but only a read of a block's bytes,
// through an opened library, gives any to reverse.
ZQ_HIDDEN void TIFFReverseBits(uint8_t* data, tmsize_t n) { calls().TIFFReverseBits(data, n); }

// libdeflate's calls: only a block read through an opened libtiff has any
// bytes to inflate.
ZQ_HIDDEN libdeflate_decompressor* libdeflate_alloc_decompressor() {
    return calls().libdeflate_alloc_decompressor();
}

ZQ_HIDDEN libdeflate_result libdeflate_zlib_decompress_ex(libdeflate_decompressor* d, const void* in, size_t in_size,
                                                          void* out, size_t out_room, size_t* in_used,
                                                          size_t* out_got) {
    return calls().libdeflate_zlib_decompress_ex(d, in, in_size, out, out_room, in_used, out_got);
}

ZQ_HIDDEN void libdeflate_free_decompressor(libdeflate_decompressor* d) { calls().libdeflate_free_decompressor(d); }

bool open_tiff_library() { return calls().loaded; }
