// The helper's calls of libtiff that read a directory, each checked
// before libtiff reads it.
//
// libtiff reads all of a directory's entries' values as it reads the
// directory, each entry's on its own however many name one region of the
// file (pictures/shared/tiff_block_places.h). The helper hands TIFFs to
// libtiff itself (its own reader opens them) and through the image
// library, which also reads the directories beside the picture's: its
// Exif and GPS directories, a SubIFD's thumbnail, the directory after it.
// Each libtiff call that reads a directory is defined in the helper, and
// stands in its table of symbols, so that the library's calls come there
// as the helper's own do: the openings and the Exif, GPS and custom
// directories here, the moves from one directory of the chain or a
// SubIFD to another with the library's check of its blocks
// (pictures/zqpicture/library_block_check.h). The directory a call is to
// read is checked first, and one whose values add up to more than its
// file may give libtiff to read is not handed to libtiff: the call fails
// as libtiff's does for a directory it cannot read, the reason said as
// libtiff's errors are. Otherwise libtiff's own call reads it. The calls
// of the helper's that libtiff makes inside one of them (the Exif
// directory is read as a custom one, the first directory of a file opened
// by TIFFReadDirectory) are its own, not checked again
// (InsideCheckedCall).
#include <tiffio.h>

#include "pictures/shared/tiff_block_places.h"
#include "pictures/zqpicture/library_block_check.h"

namespace {

// libtiff's own definition `call` of the call `name` (libtiff_calls);
// null when it is not found (the call then fails, saying so).
template <typename Call>
Call libtiff_own(Call call, const char* name) {
    if (!call) TIFFErrorExt(nullptr, name, "libtiff's own %s is not found", name);
    return call;
}

TiffInput client_input(thandle_t handle, TIFFReadWriteProc read, TIFFSeekProc seek, TIFFSizeProc size) {
    TiffInput in;
    in.client = handle;
    in.read = read;
    in.seek = seek;
    in.size = size ? static_cast<uint64_t>(size(handle)) : 0;
    return in;
}

// An opened file's first directory, noted as the one TIFFReadDirectory
// reads the next of (tiff_note_next_directory).
TIFF* noted(TIFF* tif) {
    if (tif) tiff_note_next_directory(tif);
    return tif;
}

}  // namespace

TIFF* TIFFOpen(const char* name, const char* mode) {
    const auto own = libtiff_own(libtiff_calls().open, "TIFFOpen");
    if (!own || (!InsideCheckedCall::now() && !tiff_may_open_path(name, mode))) return nullptr;
    InsideCheckedCall in;
    return noted(own(name, mode));
}

TIFF* TIFFFdOpen(int fd, const char* name, const char* mode) {
    const auto own = libtiff_own(libtiff_calls().fd_open, "TIFFFdOpen");
    if (!own || (!InsideCheckedCall::now() && !tiff_may_open_descriptor(fd, name, mode))) return nullptr;
    InsideCheckedCall in;
    return noted(own(fd, name, mode));
}

TIFF* TIFFClientOpen(const char* name, const char* mode, thandle_t handle, TIFFReadWriteProc read,
                     TIFFReadWriteProc write, TIFFSeekProc seek, TIFFCloseProc close, TIFFSizeProc size,
                     TIFFMapFileProc map, TIFFUnmapFileProc unmap) {
    const auto own = libtiff_own(libtiff_calls().client_open, "TIFFClientOpen");
    if (!own ||
        (!InsideCheckedCall::now() && !tiff_may_open(client_input(handle, read, seek, size), name, mode)))
        return nullptr;
    InsideCheckedCall in;
    return noted(own(name, mode, handle, read, write, seek, close, size, map, unmap));
}

TIFF* TIFFClientOpenExt(const char* name, const char* mode, thandle_t handle, TIFFReadWriteProc read,
                        TIFFReadWriteProc write, TIFFSeekProc seek, TIFFCloseProc close, TIFFSizeProc size,
                        TIFFMapFileProc map, TIFFUnmapFileProc unmap, TIFFOpenOptions* options) {
    const auto own = libtiff_own(libtiff_calls().client_open_ext, "TIFFClientOpenExt");
    if (!own ||
        (!InsideCheckedCall::now() && !tiff_may_open(client_input(handle, read, seek, size), name, mode)))
        return nullptr;
    InsideCheckedCall in;
    return noted(own(name, mode, handle, read, write, seek, close, size, map, unmap, options));
}

int TIFFReadCustomDirectory(TIFF* tif, toff_t offset, const TIFFFieldArray* fields) {
    const auto own = libtiff_own(libtiff_calls().read_custom_directory, "TIFFReadCustomDirectory");
    if (!own || (!InsideCheckedCall::now() && offset != 0 && !tiff_may_read_directory(tif, offset))) return 0;
    InsideCheckedCall in;
    return own(tif, offset, fields);
}

int TIFFReadEXIFDirectory(TIFF* tif, toff_t offset) {
    const auto own = libtiff_own(libtiff_calls().read_exif_directory, "TIFFReadEXIFDirectory");
    if (!own || (!InsideCheckedCall::now() && offset != 0 && !tiff_may_read_directory(tif, offset))) return 0;
    InsideCheckedCall in;
    return own(tif, offset);
}

int TIFFReadGPSDirectory(TIFF* tif, toff_t offset) {
    const auto own = libtiff_own(libtiff_calls().read_gps_directory, "TIFFReadGPSDirectory");
    if (!own || (!InsideCheckedCall::now() && offset != 0 && !tiff_may_read_directory(tif, offset))) return 0;
    InsideCheckedCall in;
    return own(tif, offset);
}
