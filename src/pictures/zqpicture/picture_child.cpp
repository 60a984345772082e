#include "pictures/zqpicture/picture_child.h"

#include <FreeImage.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "pictures/shared/jpeg_warnings.h"
#include "pictures/shared/picture_helper_protocol.h"
#include "pictures/shared/tiff_messages.h"
#include "pictures/zqpicture/byte_pictures.h"
#include "pictures/zqpicture/child_bounds.h"
#include "pictures/zqpicture/child_memory.h"
#include "pictures/zqpicture/child_protocol.h"
#include "pictures/zqpicture/library_block_check.h"
#include "pictures/zqpicture/picture_pixels.h"
#include "pictures/zqpicture/strip_copy_stream.h"
#include "pictures/zqpicture/tiff_pixels.h"

namespace picture_child {

namespace {

// The format whose pixels the library is reading, where its reader asks
// for exactly the bytes the next part of the picture takes and goes on as
// if it had them when the file ends first (FIF_UNKNOWN elsewhere, and
// while the format and the header are told).
FREE_IMAGE_FORMAT exact_reader = FIF_UNKNOWN;

// Formats whose readers in the library ask for no byte past the picture's
// data: a read the file cannot fill means the data ends before the pixels
// do. The library's readers of these show such a picture as whole, the
// missing pixels black or left as they were (an ICO's, a Radiance HDR's
// last run, a PCD's resolutions, a Sun raster's runs, an OpenEXR's last
// lines). The other formats' readers read ahead in blocks (PCX and
// run-length Targa, their runs walked by zq first,
// pictures/zqpicture/byte_pictures.h; BMP and PNM, judged by zq's own
// reader or header check), or go through a library that tells a cut file
// itself (PNG, JPEG, JNG, MNG, GIF, TIFF, JPEG 2000, WebP). A PSD's
// reader is exact, but the JPEG thumbnail it decodes from the same stream
// reads ahead in blocks: a PSD's merged picture is measured against the
// file by zq first instead (byte_pictures.h).
bool reads_exactly(FREE_IMAGE_FORMAT fif) {
    switch (fif) {
    case FIF_ICO:
    case FIF_HDR:
    case FIF_PCD:
    case FIF_RAS:
    case FIF_KOALA:
    case FIF_IFF:
    case FIF_CUT:
    case FIF_SGI:
    case FIF_WBMP:
    case FIF_DDS:
    case FIF_XBM:
    case FIF_XPM:
    case FIF_PFM:
    case FIF_PICT:
    case FIF_EXR: return true;
    default: return false;
    }
}

unsigned DLL_CALLCONV stream_read(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    const size_t got = std::fread(buffer, size, count, static_cast<FILE*>(handle));
    if (got < count && size != 0 && exact_reader != FIF_UNKNOWN)
        fail(std::string(FreeImage_GetFormatFromFIF(exact_reader)) + ": the file ends before its pixels do");
    return static_cast<unsigned>(got);
}
unsigned DLL_CALLCONV stream_write(void*, unsigned, unsigned, fi_handle) { return 0; }
int DLL_CALLCONV stream_seek(fi_handle handle, long offset, int origin) {
    return std::fseek(static_cast<FILE*>(handle), offset, origin);
}
long DLL_CALLCONV stream_tell(fi_handle handle) { return std::ftell(static_cast<FILE*>(handle)); }
FreeImageIO stream_io{stream_read, stream_write, stream_seek, stream_tell};

// A stream of the picture with a file offset of its own: zq's descriptor
// shares its offset with zq.
FILE* own_stream(int fd) {
    char name[64];
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    int own = open(name, O_RDONLY | O_CLOEXEC);
    if (own < 0) own = dup(fd);
    close(fd);
    FILE* f = own < 0 ? nullptr : fdopen(own, "rb");
    if (!f && own >= 0) close(own);
    return f;
}

// ---- the child's work ----

// Which JPEG decoders the library sets up in its load of a picture of
// format `fif` are the picture's (pictures/shared/jpeg_warnings.h): a
// JPEG file's own is the first (an Exif thumbnail's come after it). Of
// JNG and MNG, TIFF, PICT and raw camera files the picture may be JPEG
// data itself, every decoder is judged (a TIFF's of its own directory
// alone: LibraryBlockCheck follows the library among the directories).
// No other format's picture is JPEG data: every JPEG stream the library
// decodes in one (a PSD's thumbnail resources) is a picture beside it.
PictureDecoders picture_decoders(FREE_IMAGE_FORMAT fif) {
    switch (fif) {
    case FIF_JPEG: return PictureDecoders::first;
    case FIF_JNG:
    case FIF_MNG:
    case FIF_TIFF:
    case FIF_PICT:
    case FIF_RAW: return PictureDecoders::every;
    default: return PictureDecoders::none;
    }
}

// The library's load of a picture: only the picture's own decoders are
// judged and heard, not those of the thumbnails or other pictures it
// decodes beside it.
FIBITMAP* library_load(FREE_IMAGE_FORMAT fif, FreeImageIO* io, fi_handle handle, int flags) {
    set_picture_decoders(picture_decoders(fif));
    FIBITMAP* dib = FreeImage_LoadFromHandle(fif, io, handle, flags);
    // Whatever the library read last, what comes after is zq's own.
    set_picture_decoders(PictureDecoders::every);
    drop_tiff_messages(false);
    return dib;
}

void answer_header(FREE_IMAGE_FORMAT fif, FILE* f) {
    pp::HeaderFacts facts{};
    facts.tag = pp::kHeaderFacts;
    std::rewind(f);
    if (FIBITMAP* h = library_load(fif, &stream_io, f, FIF_LOAD_NOPIXELS)) {
        facts.read = 1;
        facts.width = FreeImage_GetWidth(h);
        facts.height = FreeImage_GetHeight(h);
        facts.bits = FreeImage_GetBPP(h);
        facts.pitch = FreeImage_GetPitch(h);
        facts.colour_bitmap = FreeImage_GetImageType(h) == FIT_BITMAP && (facts.bits == 24 || facts.bits == 32);
        FreeImage_Unload(h);
    }
    send_message(&facts, sizeof facts);
}

void keep_library_message(FREE_IMAGE_FORMAT fif, const char* message) {
    if (!library_message.empty() || !message) return;
    const char* format = fif == FIF_UNKNOWN ? nullptr : FreeImage_GetFormatFromFIF(fif);
    library_message = format ? std::string(format) + ": " + message : message;
}

// The strip copy of a tiled picture the library reads, over the picture
// (`copy_source`, open while the library reads): made strip by strip as the
// library reads it, never held whole.
TIFF* copy_source = nullptr;
StripCopy strip_copy;
// Whether a strip of the copy is being made: libtiff's messages then are
// the tile decoder's, which judges them.
bool making_strip = false;

// The library's calls over the stream of the copy: a read it asks for is
// whole or counts as none.
unsigned DLL_CALLCONV copy_read(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    if (size == 0) return 0;
    making_strip = true;
    const size_t got = static_cast<StripCopyStream*>(handle)->read(buffer, size_t{size} * count);
    making_strip = false;
    return static_cast<unsigned>(got / size);
}
unsigned DLL_CALLCONV copy_write(void*, unsigned, unsigned, fi_handle) { return 0; }
int DLL_CALLCONV copy_seek(fi_handle handle, long offset, int origin) {
    return static_cast<StripCopyStream*>(handle)->seek(offset, origin) ? 0 : -1;
}
long DLL_CALLCONV copy_tell(fi_handle handle) { return static_cast<long>(static_cast<StripCopyStream*>(handle)->tell()); }
FreeImageIO copy_io{copy_read, copy_write, copy_seek, copy_tell};

// libtiff's first error while the library reads the copy. The library
// asks libtiff about each Exif tag it knows, by number, whether the file
// holds it or not, and libtiff answers a number its directory does not
// define with an error ("TIFFFieldWithTag: Internal error, unknown tag
// ..."): an answer to the library's question, not a word about the file.
TIFFErrorHandler capture_error = nullptr;
std::string library_tiff_error;
void library_read_error(const char* module, const char* fmt, va_list ap) {
    if (making_strip) {
        if (capture_error) capture_error(module, fmt, ap);
        return;
    }
    if (!library_tiff_error.empty() || (module && std::strcmp(module, "TIFFFieldWithTag") == 0)) return;
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    const bool named = !module || std::strncmp(text, module, std::strlen(module)) == 0;
    library_tiff_error = named ? std::string(text) : std::string(module) + ": " + text;
}

// The library's bitmap of the strip copy. The library may show a strip it
// could not read (a read that failed, a strip libtiff refused) as if it
// were whole: any failed read of the copy and any error of libtiff's
// while the library reads it refuses the picture with that reason,
// whatever the library returns.
FIBITMAP* load_strip_copy() {
    StripCopyStream stream(strip_copy);
    if (tiff_messages) tiff_messages->clear();
    library_message.clear();
    capture_error = TIFFSetErrorHandler(library_read_error);
    FIBITMAP* dib = library_load(FIF_TIFF, &copy_io, &stream, 0);
    TIFFSetErrorHandler(capture_error);
    // libtiff's error in its own words, as the strip form is refused.
    const std::string why = !stream.failure().empty() ? stream.failure() : library_tiff_error;
    if (!why.empty()) {
        if (dib) FreeImage_Unload(dib);
        fail(why);
    }
    if (!dib) fail();
    return dib;
}

// A TIFF of a layout the library loses the values of is read through
// libtiff here (pictures/zqpicture/tiff_pixels.h), under the same bounds; one no
// reader gives the values of is refused with the reason. The library
// shows a strip or tile that ends early as if it were whole: each strip it
// decodes is decoded by zq's block reader, checked
// (pictures/zqpicture/library_block_check.h); a tiled one it reads is
// handed to it as a copy in strips (strip_copy, `f` closed), each tile
// decoded and checked as the library reads its row. Returns whether the
// library is to read the copy rather than `f`.
bool decode_tiff(FILE* f, const std::string& name) {
    // libtiff reads the header where the descriptor stands. Without a
    // descriptor for it (a tight ulimit -n) the blocks could not be checked:
    // the picture is refused with the limit as its reason, not left to the
    // library unchecked.
    int fd = dup(fileno(f));
    if (fd < 0) fail(std::strerror(errno));
    if (lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return false;
    }
    // "m": read, not mapped, so that the file's bytes cost no address space
    // beside the strip they are read into.
    TIFF* tif = TIFFFdOpen(fd, name.c_str(), "rm");
    if (!tif) {
        close(fd);
        if (tiff_messages) tiff_messages->clear();  // the library's own reading says why it fails
        library_message.clear();
        return false;
    }
    TiffSamples samples;
    std::string why;
    switch (tiff_reader(tif, samples, why)) {
    case PictureReader::library: {
        if (!TIFFIsTiled(tif)) {
            // Each strip is checked in the library's decode of it.
            static LibraryBlockCheck check([](const std::string& refused) { fail(refused); });
            // the picture opened: the file's first directory (not a thumbnail beside it)
            check.judge_only(TIFFCurrentDirOffset(tif));
            TIFFClose(tif);
            return false;
        }
        if (!strip_copy.open(tif, why)) fail(why);
        copy_source = tif;  // read as the library reads the copy
        std::fclose(f);
        return true;
    }
    case PictureReader::refused: fail(why);
    case PictureReader::own: break;
    }
    PixelLayout layout;
    if (!four_byte_layout(samples.width, samples.height, layout)) fail("too wide a picture");
    send_pixels(layout, [&](unsigned char* to) {
        if (read_tiff_samples(tif, samples, layout, to, why)) return true;
        own_reason = why;
        return false;
    });
}

// A BMP or PNM the library refuses or loses the values of (a run-length
// BMP, one of a header longer than 40 bytes or of masks, a plain PBM, a
// PGM or PPM of an odd maxval) is read here (pictures/zqpicture/byte_pictures.h).
// Returns when the library is to read the file.
void decode_bytes(FREE_IMAGE_FORMAT fif, FILE* f) {
    BytePicture picture;
    std::string why;
    switch (byte_picture_reader(fif, f, picture, why)) {
    case PictureReader::library: return;
    case PictureReader::refused: fail(why);
    case PictureReader::own: break;
    }
    PixelLayout layout;
    if (!four_byte_layout(picture.width, picture.height, layout)) fail("too wide a picture");
    send_pixels(layout, [&](unsigned char* to) {
        if (read_byte_picture(f, picture, layout, to, why)) return true;
        own_reason = why;
        return false;
    });
}

[[noreturn]] void decode(FREE_IMAGE_FORMAT fif, FILE* f, const pp::Decode& d, const std::string& name) {
    set_bounds(d.memory, d.seconds, true);
    FIBITMAP* dib = nullptr;
    int grey_key = -1;
    // The library reads JPEG data its decoder made up samples of (it ends
    // early, a code is bad, a restart marker is lost) as whole, and says
    // at most the decoder's first warning: they are judged as the decoder
    // gives them (pictures/shared/jpeg_warnings.h).
    if (fif == FIF_TIFF && decode_tiff(f, name)) {
        forget_jpeg_losses();
        dib = load_strip_copy();
    } else {
        decode_bytes(fif, f);
        if (fif == FIF_PNG) grey_key = png_grey_key(f);
        std::rewind(f);
        forget_jpeg_losses();
        if (reads_exactly(fif)) exact_reader = fif;
        dib = library_load(fif, &stream_io, f, 0);
        exact_reader = FIF_UNKNOWN;
        std::fclose(f);
        if (!dib) fail();
    }
    if (!first_jpeg_loss().empty()) fail(std::string(FreeImage_GetFormatFromFIF(fif)) + ": " + first_jpeg_loss());
    // The library hands a PFM's rows over top row first; the file, and the
    // bitmap, hold the bottom row first.
    if (fif == FIF_PFM && !FreeImage_FlipVertical(dib)) fail();
    PixelLayout layout;
    if (!picture_layout(dib, layout)) fail();
    // 24- or 32-bit colour decoded into a memory file goes to zq as it is.
    unsigned bits = FreeImage_GetBPP(dib);
    if (grey_key < 0 && FreeImage_GetImageType(dib) == FIT_BITMAP && (bits == 24 || bits == 32) &&
        FreeImage_GetPitch(dib) == layout.pitch) {
        const unsigned char* first = FreeImage_GetBits(dib);
        FileBlock b = file_block_holding(first, size_t{layout.pitch} * layout.height);
        // No writable mapping may stay for the seal; where the mapping
        // cannot go, the pixels are copied out as for any other bitmap.
        if (b.size != 0 && first - static_cast<unsigned char*>(b.base) <= UINT32_MAX && munmap(b.base, b.size) == 0) {
            auto offset = static_cast<uint32_t>(first - static_cast<unsigned char*>(b.base));
            // Unsealed, zq could not trust the file's size: a refusal
            // with the cause, not a file zq takes for a broken helper.
            if (fcntl(b.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
                fail(std::string("its pixels cannot be sealed for zq: ") + std::strerror(errno));
            pp::Pixels head{pp::kPixels, layout.width, layout.height, layout.bytes_per_pixel, layout.pitch, offset};
            _exit(send_message(&head, sizeof head, std::string(), b.fd) ? 0 : 1);
        }
    }
    send_pixels(layout, [&](unsigned char* to) {
        if (!convert_picture(dib, layout, to)) return false;
        if (grey_key >= 0) apply_grey_key(layout, to, static_cast<unsigned char>(grey_key));
        return true;
    });
}

}  // namespace

void serve_picture(pid_t server, int socket, int file, const std::string& name) {
    // The child ends with the helper, which ends with zq: killed by its
    // death signal once it has asked for it. Before that (stopped between
    // the helper's fork and this request), its process group of its own,
    // which the helper makes too, right after the fork, is left orphaned
    // with a stopped member as the helper ends: the kernel sends it SIGHUP
    // and SIGCONT then, and the child, going on (SIGHUP is ignored, as in
    // the helper), sees its helper gone.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != server) _exit(1);
    // In a group of its own it is in the background of zq's terminal: a
    // message of libtiff's it prints there is not to stop it (TOSTOP).
    signal(SIGTTOU, SIG_IGN);
    close(0);
    request_socket = socket;
    picture_name = name;
    TiffMessageCapture messages(picture_name.c_str());
    tiff_messages = &messages;
    helper_bounds::on_time_spent(out_of_time);
    // A file-size limit counts for the memory file too: past it the pixels
    // go over the socket instead (stream_pixels), not the child's end.
    signal(SIGXFSZ, SIG_IGN);
    bound(RLIMIT_FSIZE, RLIM_INFINITY, false);
    mark_start_space();
    set_bounds(kFirstMemory, kFirstSeconds, false);
    file_blocks_on = true;
    FILE* f = own_stream(file);
    if (!f) fail(std::strerror(errno));
    FREE_IMAGE_FORMAT fif = FreeImage_GetFileTypeFromHandle(&stream_io, f, 0);
    if (fif == FIF_UNKNOWN) fif = FreeImage_GetFIFFromFilename(name.c_str());
    pp::Format format{pp::kFormat, fif, 0, 0};
    if (fif != FIF_UNKNOWN) {
        format.readable = FreeImage_FIFSupportsReading(fif) ? 1 : 0;
        format.header_alone = FreeImage_FIFSupportsNoPixels(fif) ? 1 : 0;
    }
    if (!send_message(&format, sizeof format)) _exit(1);
    for (;;) {
        alignas(8) char in[pp::kMaxMessage];
        switch (receive(in, sizeof in)) {
        case pp::kHeader: answer_header(fif, f); break;
        case pp::kDecode: {
            pp::Decode d;
            std::memcpy(&d, in, sizeof d);
            decode(fif, f, d, name);
        }
        default: _exit(0);  // zq has what it needs, or is gone
        }
    }
}

void start_libraries() {
    FreeImage_Initialise(FALSE);
    FreeImage_SetOutputMessage(keep_library_message);
    set_tiff_message_handlers();
}

}  // namespace picture_child
