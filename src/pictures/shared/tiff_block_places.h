// Where the bytes of a TIFF's strips and tiles lie by the file's own byte
// counts, and whether a count libtiff works out for itself may be read.
//
// libtiff does not always read a block by the count its file gives: where
// the counts look wrong to it (an uncompressed picture whose first two
// blocks' counts differ, a single strip whose count is 0 or short of its
// rows, counts missing) it sets them all aside and works them out from the
// picture: each uncompressed block its rows' bytes, a compressed one the
// rest of the file. A block read by such a count takes in whatever lies
// where libtiff reads it: the next block's bytes, or the directory's. So
// a count libtiff worked out (one other than the file's) is read only
// where none of its bytes are the file's header's, a directory's entries
// or a tag's values, and where the bytes past the file's own count for
// the block are no other block's (by the file's counts, in any of its
// directories). A single strip whose count is short, its rows lying whole
// before the directory and the tags' values, thus opens; a strip whose
// count is short with the next strip right after its few bytes does not.
//
// What is read of the file's own directories is kept for the few files a
// thread checked last, by the opening (each TIFF handle is marked):
// libtiff's counts are compared with the file's at every block, and where
// the blocks lie is read once, at the first count found worked out: each
// directory read once, each array of values with one read however many
// entries share it, each page of the file kept once read, so that the
// walk reads about the file once whatever order its chain takes. Where its
// directories hold more than a walk of them may spend for a file of its
// size (TiffWalkCosts), such a block is refused saying so.
#pragma once
#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <string>

// A TIFF file's bytes as libtiff's input reads them: the client's handle
// and its read and seek calls (those of an open handle, or those one is
// about to be opened over), and the file's bytes.
struct TiffInput {
    thandle_t client = nullptr;
    TIFFReadWriteProc read = nullptr;
    TIFFSeekProc seek = nullptr;
    uint64_t size = 0;
};
// The input of an open handle (its size by its own size call, 0 without
// one).
TiffInput tiff_input(TIFF* tif);

// Reads `n` bytes of the file `in` reads, at `at`: a file libtiff opened
// on a descriptor and one the image library opened on its stream alike.
// libtiff seeks before each read of its own, so moving the stream here
// takes nothing from it. false when they cannot all be read.
bool tiff_read_input(const TiffInput& in, uint64_t at, void* to, size_t n);
// The same through the input of an open handle.
bool tiff_read_file_bytes(TIFF* tif, uint64_t at, void* to, size_t n);

// libtiff reads all of a directory's entries' values as it reads the
// directory, each entry's on its own however many name one region of the
// file: 4,000 entries naming the same 100,000 bytes make it read 400 MB,
// 1,500 naming one array of 4,096 pointers 24 MB. So before libtiff reads
// a directory, its entries are read here and the bytes their values
// cover in the file added up, entry by entry; a directory whose values
// come to more than kTimesFile times the file's bytes and kMore is
// refused. A real file's entries each hold values of their own, apart
// from the others' (a few small arrays shared at most: the bits of each
// sample, a resolution), so theirs add up to no more than the file's
// bytes, however many tags, however large an ICC profile or XMP packet,
// however long its arrays of offsets: 4 times them leaves every real
// file far below, and keeps what libtiff is given to read within a small
// multiple of the file.
struct TiffDirectoryValues {
    static constexpr uint64_t kTimesFile = 4, kMore = 65536;
};
// The most bytes of values a directory of a file of `file_size` bytes may
// hold.
uint64_t tiff_directory_values_most(uint64_t file_size);

// Whether libtiff may read the directory at `offset` (0: the first) of
// the file `in` reads: false, with `why` ("its directory at byte 100938
// holds 4012 entries whose values come to 400000012 bytes, more than the
// 661888 libtiff may be given to read of a file of 149088 bytes"), when
// not.
// A file whose header or directory cannot be read is let through, for
// libtiff to refuse in its own words.
bool tiff_directory_values_fit(const TiffInput& in, uint64_t offset, std::string& why);
// The offset of the directory `steps` after the one at `from` in the
// chain of the file `in` reads (`from` 0: the first), or 0 where the
// chain ends before it or is seen to come back to a directory it passed
// (within twice the steps of its loop and what leads to it): the
// directory libtiff reads for TIFFSetDirectory and TIFFReadDirectory.
// The chain is read under the budget of a walk over the file's
// directories (TiffWalkCosts); where it costs more, 0 too, with `why`
// saying so ("its file's directories hold more ..."; else emptied).
uint64_t tiff_directory_after(const TiffInput& in, uint64_t from, uint64_t steps, std::string* why = nullptr);

// Whether libtiff may be handed a file to open in `mode` (a mode that
// reads its first directory: "r" or "a", without "h"): its first
// directory fits (tiff_directory_values_fit), the header read where the
// input stands, as libtiff reads it, the input's position kept. Where it
// does not, the refusal is said as libtiff's errors are, naming the file
// `name` (tiff_refusal), and false. Over a client's input, a descriptor,
// or a path.
bool tiff_may_open(const TiffInput& in, const char* name, const char* mode);
bool tiff_may_open_descriptor(int fd, const char* name, const char* mode);
bool tiff_may_open_path(const char* path, const char* mode);
// The same for the directory at `offset` of the file an open handle
// reads, before libtiff reads it (0: none, libtiff's to refuse); for the
// one TIFFReadDirectory reads, and the one TIFFSetDirectory reads (the
// chain's `number`th from the first). TIFFReadDirectory reads the one
// after the directory of the chain (or a SubIFD) libtiff read last, not
// after the current one: an Exif, GPS or custom directory read since
// leaves it as it was. The calls that read a directory of the chain note
// it in the handle (tiff_note_next_directory); where none was noted, the
// one after the current in the chain, or the first where none was read.
// A directory so many after the first that the chain to it costs more
// than a walk may spend is not read either ("directory 6000 cannot be
// found: its file's directories hold more ...").
bool tiff_may_read_directory(TIFF* tif, uint64_t offset);
bool tiff_may_read_next_directory(TIFF* tif);
bool tiff_may_set_directory(TIFF* tif, uint64_t number);
// Notes in `tif` the directory after the current one, which libtiff's
// TIFFReadDirectory reads next: called after libtiff opened the file or
// read a directory of the chain or a SubIFD, never after an Exif, GPS or
// custom one.
void tiff_note_next_directory(TIFF* tif);

// Whether the `count` bytes at `offset` of block `name` ("strip 3") lie
// within a file of `file_size` bytes: false, with `why` ("strip 3 runs
// past the end of the file: 10 of its 160 bytes are there"), when not.
// Every path that reads a TIFF's blocks says so in these words.
bool tiff_block_in_file(uint64_t offset, uint64_t count, uint64_t file_size, const std::string& name,
                        std::string& why);

// Whether strip or tile `number` of `tif`, read by the count libtiff holds
// for it, reads only bytes that are its own: false, with `why` naming the
// block and what its bytes run into ("strip 0 is read as 160 bytes where
// its file gives it 5: its bytes 5 to 159 belong to strip 1"), when not,
// or when the file's own counts cannot be read to tell ("tile 0 cannot be
// checked: its file's directories hold more ...").
bool tiff_block_placed(TIFF* tif, uint32_t number, std::string& why);
// The same for the `count` bytes at the block's offset that are read of
// it: fewer than libtiff's count (an uncompressed block's rows), or more,
// within the file's own count.
bool tiff_block_placed(TIFF* tif, uint32_t number, uint64_t count, std::string& why);

// The count strip or tile `number` of `tif` is read by, and why that one.
// An uncompressed block is read for its `rows` bytes alone (its rows'),
// by libtiff's count or, where libtiff's own working out falls short of
// them (the picture's rows not shared out evenly among its strips), by
// the file's; where libtiff's count is not the file's, the bytes read are
// judged (placed in the file and among its blocks), not that count. A
// block of coded data (`rows` 0) is read by libtiff's count whole.
struct TiffBlockCount {
    enum class Reason {
        as_given,       // libtiff's count is the file's own (or the file's
                        // own counts cannot be read: tiff_block_placed
                        // refuses the block then)
        worked_out,     // libtiff worked out a count of its own, other
                        // than the file's or where the file gives none,
                        // and it holds the rows
        by_the_file,    // libtiff's worked-out count falls short of the
                        // rows and the file's own holds them: they are
                        // read by the file's count, through the handle
        short_of_rows,  // the count read by holds fewer bytes than the
                        // rows: the block is refused, `why` saying so
    };
    Reason reason = Reason::as_given;
    // The bytes judged: the rows' where libtiff's count is not the
    // file's and a count holds them, else libtiff's count.
    uint64_t count = 0;
    // short_of_rows: "strip 5 holds 5 bytes, fewer than the 80 of its
    // rows" (the file's count where it gives one; libtiff's said to be
    // worked out where the file gives the block none).
    std::string why;

    bool held() const { return reason != Reason::short_of_rows; }
    bool worked_out() const { return reason == Reason::worked_out || reason == Reason::by_the_file; }
};
TiffBlockCount tiff_block_count(TIFF* tif, uint32_t number, uint64_t rows);

// The reads of a file's directories behind tiff_block_placed (its own
// directory and arrays, then, where a count is worked out, the walk over
// every directory) charge all they do to one budget, reckoned in bytes'
// worth of work: each read however few its bytes, each turn of the reads
// to another page of the file, each read of the file's own and each byte
// it reads (a large read's, or those of the pages it fills: a page read
// once is kept, not read or charged again while it is among those kept),
// each entry looked at, each pointer to a directory followed, each
// value of offsets, counts or pointers held, and each place gathered (a
// block, a directory's entries, a tag's values). A real file's walk spends
// about its own bytes and a few times those of its arrays of offsets and
// counts, whatever order its chain takes the directories in (pages edited
// and written anew at the end of the file, back and forth, reversed,
// shuffled): each directory is read once, each page of the file about
// once, each array with one read, and its places are what it holds.
// Directories and arrays that overlap, a file of little but pointers and
// empty directories, or directories of a few bytes each scattered among
// bytes nothing points to, spend more; past the budget the walk stops,
// and the block is refused saying so. What the walk holds in memory is
// charged as it is made, so that it stays within the budget too.
struct TiffWalkCosts {
    // The budget: so many times the file's bytes, and a little more.
    static constexpr uint64_t kTimesFile = 8, kMore = 65536;
    // The file's bytes are read by way of pages of kPage bytes, the kKept
    // bytes of them used last kept, and a quarter more each time a page
    // let go is read again (a chain that jumps about a file larger than
    // them comes to keep every page it reads, each read about once): a
    // read of fewer than half of kBuffer bytes is served from them, and
    // costs kRead, and kTurn more where it lies in another page than the
    // read before it ended in (a directory of no entries far from the one
    // before costs so much more than the bytes it takes, so that a file of
    // thousands of them scattered in turn among bytes nothing points to is
    // not walked on the budget those bytes bring; a real directory's
    // entries and values bring far more).
    // Each read of the file's own (one of half kBuffer or more, or one
    // that fills pages) costs kFileRead (the call of the file's seek and
    // read, about a page's worth of work) beside the bytes it reads, so
    // that no more bytes are read of the file than the budget. A read
    // fills its own pages not kept and no others: none is read ahead of
    // the walk, to be charged and let go unused.
    static constexpr uint64_t kBuffer = 65536, kPage = 4096, kKept = uint64_t{1} << 20, kRead = 8, kTurn = 256,
                              kFileRead = 4096;
    // Each entry looked at, and each pointer to a directory followed.
    static constexpr uint64_t kEntry = 8, kPointer = 8;
    // What is held: each directory queued to be read (its place in the
    // queue and among those seen), each value held (8 bytes), each place
    // gathered (its span and where it reaches).
    static constexpr uint64_t kDirectory = 48, kValue = 8, kPlace = 32;
};
// The budget of the reads of the directories of a file of `file_size`
// bytes.
uint64_t tiff_walk_budget(uint64_t file_size);

// What the walks over files' directories behind tiff_block_placed did on
// this thread so far, for the tests: reads of a file's bytes (calls of
// its input's read), and the bytes they read.
struct TiffPlacesWork {
    uint64_t reads = 0, bytes = 0;
};
TiffPlacesWork tiff_block_places_work();
