// What a file the import helper reads holds, as counted for its bounds
// (meshes/zqimport/main.cpp) beside its bytes: what a zip archive holds
// inflated (a 3MF or ZAE model: the library inflates each entry a part of
// the model names, whole, before it parses it, and no other; all entries
// are counted, which is never less), and the statements of an OBJ file or
// material library that the library's cost follows rather than their
// bytes. Read from the file's descriptor without moving its offset, in
// bounded pieces, before the library reads the file. And the bounds of
// memory and processor time those counts set, with the words that name
// them in a refusal.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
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

// Counts in counts[k] the lines of the `size` bytes of `fd` whose first
// word (after blanks) is keywords[k], for each of the `n` keywords.
void statements(int fd, uint64_t size, const char* const* keywords, uint64_t* counts, size_t n);

// What was counted of one file the helper read.
struct FileCounts {
    std::string name;       // as the library named it
    uint64_t bytes = 0;     // its size
    uint64_t inflated = 0;  // a zip archive's entries, inflated
    uint64_t entries = 0;
    uint64_t objects = 0;    // an OBJ model's `o` statements
    uint64_t groups = 0;     // and its `g` statements
    uint64_t materials = 0;  // a material library's `newmtl` statements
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
