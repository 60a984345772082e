// The image library's reading of a stripped TIFF, each strip checked in
// the one decode the library makes of it.
//
// The library reads TIFFs through libtiff, the same library the helper
// links (libtiff.so.6): a strip at a time through TIFFReadEncodedStrip,
// and YCbCr of other codings than JPEG and CIE L*a*b* through
// TIFFReadRGBAImage, whose strips libtiff reads by a path of its own
// inside TIFFRGBAImageGet. The helper defines both calls itself, so that
// the library's calls come here: while a LibraryBlockCheck lives, each
// strip the library asks for is read once and decoded once by zq's block
// reader (pictures/shared/tiff_blocks.h) into the library's own buffer,
// checked in that decode as the helper's own reader checks its blocks
// (pictures/zqpicture/tiff_pixels.h); TIFFRGBAImageGet reads the strips
// as libtiff would, through the same decode, and hands each to libtiff's
// conversion of it (the picture's own routine). Otherwise, and for tiled
// pictures (the library is handed those as a copy in strips), the calls
// are libtiff's own. A strip refused is refused before the library shows
// a sample of it; the blocks the library never reads are not read.
//
// The memory is that of one strip's coded bytes, kept from strip to strip
// (and, for TIFFRGBAImageGet, the strip libtiff itself holds): no
// decoded copy of the picture beside the library's bitmap.
#pragma once
#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <string>

class TiffBlockReader;

// libtiff's own definitions of the calls the helper defines too, here and
// in pictures/zqpicture/tiff_directory_check.cpp; null for one not found.
struct LibtiffCalls {
    decltype(&TIFFReadEncodedStrip) read_strip = nullptr;
    decltype(&TIFFRGBAImageGet) rgba_get = nullptr;
    decltype(&TIFFReadDirectory) read_directory = nullptr;
    decltype(&TIFFSetDirectory) set_directory = nullptr;
    decltype(&TIFFSetSubDirectory) set_sub_directory = nullptr;
    decltype(&TIFFOpen) open = nullptr;
    decltype(&TIFFFdOpen) fd_open = nullptr;
    decltype(&TIFFClientOpen) client_open = nullptr;
    decltype(&TIFFClientOpenExt) client_open_ext = nullptr;
    decltype(&TIFFReadCustomDirectory) read_custom_directory = nullptr;
    decltype(&TIFFReadEXIFDirectory) read_exif_directory = nullptr;
    decltype(&TIFFReadGPSDirectory) read_gps_directory = nullptr;
};
// Those of the libraries after the helper, looked up once.
const LibtiffCalls& libtiff_calls();

// Whether libtiff's own definitions of the calls (LibtiffCalls) are found
// (looked up in the libraries after the helper, or through `lookup` when
// given): false, with `why` naming the one not found. The helper looks
// them up once, as it starts, and does not start without them; a call
// whose own is not found fails, never calls through nothing.
bool find_libtiff_calls(std::string& why, void* (*lookup)(const char* name) = nullptr);

// This thread's depth in the helper's calls that check a directory before
// libtiff reads it: the openings, the moves along the chain or to a
// SubIFD, the Exif, GPS and custom directories
// (pictures/zqpicture/tiff_directory_check.cpp). libtiff's own calls of
// them from inside one (its opening and its TIFFSetDirectory and
// TIFFSetSubDirectory read the directory by TIFFReadDirectory, while the
// current one is still the old) go to libtiff as they are: the enclosing
// call checked the directory, and follows the move.
class InsideCheckedCall {
public:
    InsideCheckedCall();
    ~InsideCheckedCall();
    InsideCheckedCall(const InsideCheckedCall&) = delete;
    InsideCheckedCall& operator=(const InsideCheckedCall&) = delete;
    static bool now();
};

class LibraryBlockCheck {
public:
    // `refuse`, when given, is told the reason at the first strip refused
    // (the child's failure, which does not return); without it the
    // library is told that the strip failed (it may go on: some of its
    // readers ignore a strip's failure) and whole() says why after.
    explicit LibraryBlockCheck(void (*refuse)(const std::string& why) = nullptr);
    ~LibraryBlockCheck();
    LibraryBlockCheck(const LibraryBlockCheck&) = delete;
    LibraryBlockCheck& operator=(const LibraryBlockCheck&) = delete;

    // Whether every strip the library decoded was whole; false with `why`
    // naming the first that was not ("strip 3 ...").
    bool whole(std::string& why) const;
    // The strips decoded, and the reads of their bytes from the file.
    uint64_t decodes() const;
    uint64_t raw_reads() const;

    // Strip `strip` of `tif` into `buf` as TIFFReadEncodedStrip gives it
    // (`size` bytes at most, -1 for all of it): the bytes decoded, or -1
    // for a strip refused. A strip libtiff does not give (none of that
    // number) goes to libtiff, to refuse in its words.
    tmsize_t read_strip(TIFF* tif, uint32_t strip, void* buf, tmsize_t size);

    // Only the picture's own directory (at `offset` in the file) is
    // judged: the blocks of a picture the library decodes beside it (a
    // thumbnail in a SubIFD, or the directory after an Exif one), strips
    // and tiles alike, are libtiff's to decode, as without the check,
    // once, and neither refuse the picture nor say a word. Unset, every
    // directory is judged.
    void judge_only(uint64_t offset) { picture_ = offset; }
    bool judges(TIFF* tif) const { return picture_ == 0 || TIFFCurrentDirOffset(tif) == picture_; }
    // The library moved `tif` to another directory (TIFFReadDirectory,
    // TIFFSetDirectory, TIFFSetSubDirectory, which the helper defines
    // too): while it stands at one not judged, whatever call decodes its
    // blocks (strips, tiles, rows), libtiff's messages are dropped and
    // the JPEG decoders set up are not the picture's
    // (pictures/shared/jpeg_warnings.h). Returns whether it stands beside
    // the picture.
    bool follow(TIFF* tif);

private:
    void (*refuse_)(const std::string&);
    std::string why_;
    TIFF* tif_ = nullptr;  // the handle whose picture the reader reads
    uint16_t directory_ = 0;
    uint64_t picture_ = 0;  // the judged directory's offset; 0: every one
    bool beside_ = false;   // the library stands at a directory not judged
    std::unique_ptr<TiffBlockReader> reader_;
    uint64_t decodes_ = 0, raw_reads_ = 0;  // of readers before the current one
};
