// What a file the import helper reads holds, as counted for its bounds
// (meshes/zqimport/main.cpp) beside its bytes: what a zip archive holds
// inflated (a 3MF or ZAE model: the library inflates each entry a part of
// the model names, whole, before it parses it, and no other; all entries
// are counted, which is never less), and what the library's OBJ reader
// makes of an OBJ model's lines and of its material libraries', which its
// cost follows rather than their bytes. Read from the file's descriptor
// without moving its offset, in bounded pieces, before the library reads
// the file. And the bounds of memory and processor time those counts set,
// with the words that name them in a refusal.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

// Deflate codes at most 258 bytes in two bits or so: no entry can inflate
// to more than this many times its compressed bytes (and a little), and no
// archive to more than this many times its size, whatever it declares.
constexpr uint64_t kMostInflation = 1032;

struct ZipHolding {
    uint64_t inflated = 0;  // the entries' bytes, inflated
    uint64_t entries = 0;
};

// What the zip archive in the `size` bytes of `fd` holds by its central
// directory: each entry's declared inflated size, but no more than its
// compressed bytes can inflate to, and all of them no more than the
// archive can. No entries when the file is no zip archive or its directory
// is broken (from the first entry that is).
ZipHolding zip_holding(int fd, uint64_t size);

// What the library's OBJ reader makes of the lines of an OBJ model (the
// `size` bytes of `fd`), by its own rule for the lines it reads: a line is
// read by its first byte, with no blank before it (an indented line is
// skipped); a line ends at CR, LF, FF or NUL, and a backslash before a
// line end joins the next line to it. An `o` line names an object by its
// second word (its first word is anything starting with `o`): a name seen
// before, or none, makes nothing new, but each name costs a search among
// the objects made before it. A `g` line names a group by the rest of the
// line: one that differs from the group before it makes an object. A
// `usemtl` line (that first word exactly) names a material by the rest of
// the line, less the blanks at its end: the reader makes a material of
// each name that is neither defined by a library nor its default's, as
// costly as a defined one (undefined_materials). A byte-order mark before
// the first line is skipped, as the model is served without it.
struct ObjParts {
    uint64_t objects = 0;  // distinct names of the `o` lines read
    uint64_t groups = 0;   // `g` lines that change the group
    std::unordered_set<std::string> used;  // distinct names of the `usemtl` lines read
};
ObjParts obj_parts(int fd, uint64_t size);

// The materials a material library (the `size` bytes of `fd`) defines
// that are not in `defined` (the names defined by the libraries read
// before it, in one model), by the library's rule: a line whose first byte
// is `n` or `N` and second `e` (`newmtl`) defines the material named by
// the rest of the line after its first word and blanks, without the
// blanks at its end, or, with no name, the reader's default material
// (named "DefaultMaterial"); blanks before a line are skipped, but for the
// first line's. Each name it defines is added to `defined`, the default's
// too; the default is no new material (the reader makes that one itself).
// A byte-order mark before the first line is skipped, as the library skips
// it. False in *whole (errno set) when the file could not be read to its
// end.
uint64_t library_materials(int fd, uint64_t size, std::unordered_set<std::string>& defined, bool* whole = nullptr);

// The materials the OBJ reader makes for the names `used` by a model's
// `usemtl` lines: those that are neither in `defined` (as library_materials
// gives them, of all the model's libraries: they are read before its lines)
// nor the reader's default's.
uint64_t undefined_materials(const std::unordered_set<std::string>& used, const std::unordered_set<std::string>& defined);

// What was counted of one file the helper read.
struct FileCounts {
    std::string name;       // as the library named it
    uint64_t bytes = 0;     // its size
    uint64_t inflated = 0;  // a zip archive's entries, inflated
    uint64_t entries = 0;
    uint64_t objects = 0;    // an OBJ model's objects (obj_parts)
    uint64_t groups = 0;     // and the objects its groups make
    uint64_t materials = 0;  // a material library's new materials, or those an OBJ model's
                             // `usemtl` lines make of names no library defines
};

struct ReadBounds {
    uint64_t memory = 0;   // bytes past the helper's start
    uint64_t seconds = 0;  // of processor time
};

// The bounds a read of `files` (the model first, then each file it names
// that was opened) runs under, the memory never above `most_memory`.
ReadBounds read_bounds(const std::vector<FileCounts>& files, uint64_t most_memory);

// The files as a refusal names them ("a model of 198 bytes", and what else
// was counted of it and of the files it names), bounded in length: a few
// named files are named, the others summed.
std::string describe_counts(const std::vector<FileCounts>& files);
