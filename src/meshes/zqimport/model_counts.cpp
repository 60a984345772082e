#include "meshes/zqimport/model_counts.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/memory_figures.h"

namespace {

// Reads the file at any offset without moving it; whole or nothing.
bool read_at(int fd, uint64_t offset, unsigned char* to, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = pread(fd, to + done, n - done, static_cast<off_t>(offset + done));
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

uint32_t u16(const unsigned char* p) { return p[0] | p[1] << 8; }
uint32_t u32(const unsigned char* p) { return u16(p) | static_cast<uint32_t>(u16(p + 2)) << 16; }
uint64_t u64(const unsigned char* p) { return u32(p) | static_cast<uint64_t>(u32(p + 4)) << 32; }

// An entry's 64-bit sizes, in its Zip64 extra field, where its 32-bit ones
// say 0xFFFFFFFF: the inflated size first, then the compressed one, each
// present only where its 32-bit field says so.
void zip64_sizes(const unsigned char* extra, size_t n, uint64_t& inflated, uint64_t& compressed) {
    for (size_t at = 0; at + 4 <= n;) {
        const uint32_t id = u16(extra + at), length = u16(extra + at + 2);
        if (at + 4 + length > n) return;
        if (id == 1) {
            size_t field = at + 4;
            const size_t end = field + length;
            if (inflated == 0xFFFFFFFF && field + 8 <= end) {
                inflated = u64(extra + field);
                field += 8;
            }
            if (compressed == 0xFFFFFFFF && field + 8 <= end) compressed = u64(extra + field);
            return;
        }
        at += 4 + length;
    }
}

}  // namespace

ZipHolding zip_holding(int fd, uint64_t size) {
    ZipHolding out;
    unsigned char head[4];
    // A zip archive starts with its first entry (or, empty, its end).
    if (size < 22 || !read_at(fd, 0, head, 4) || head[0] != 'P' || head[1] != 'K') return out;
    // The end record: within the last 22 bytes and a comment of 64 KB.
    const uint64_t tail_size = std::min<uint64_t>(size, 22 + 0xFFFF);
    std::vector<unsigned char> tail(tail_size);
    if (!read_at(fd, size - tail_size, tail.data(), tail.size())) return out;
    size_t end = tail.size() - 22 + 1;
    while (end-- > 0)
        if (u32(&tail[end]) == 0x06054b50) break;
    if (end == static_cast<size_t>(-1)) return out;
    const unsigned char* e = &tail[end];
    uint64_t count = u16(e + 10), directory_size = u32(e + 12), directory_at = u32(e + 16);
    // A Zip64 archive: its own end record, found by the locator before it.
    const uint64_t end_at = size - tail_size + end;
    if ((count == 0xFFFF || directory_size == 0xFFFFFFFF || directory_at == 0xFFFFFFFF) && end_at >= 20) {
        unsigned char locator[20], end64[56];
        if (read_at(fd, end_at - 20, locator, 20) && u32(locator) == 0x07064b50) {
            const uint64_t at = u64(locator + 8);
            if (at <= size && size - at >= 56 && read_at(fd, at, end64, 56) && u32(end64) == 0x06064b50) {
                count = u64(end64 + 32);
                directory_size = u64(end64 + 40);
                directory_at = u64(end64 + 48);
            }
        }
    }
    if (directory_at > size || directory_size > size - directory_at) return out;
    // The directory in pieces of up to 1 MB, each entry whole in one.
    constexpr size_t kPiece = size_t{1} << 20;
    std::vector<unsigned char> piece;
    uint64_t piece_at = 0, at = directory_at;
    const uint64_t directory_end = directory_at + directory_size;
    for (uint64_t i = 0; i < count && at + 46 <= directory_end; ++i) {
        auto have = [&](uint64_t n) {
            if (at >= piece_at && at + n <= piece_at + piece.size()) return true;
            const uint64_t want = std::max<uint64_t>(n, std::min<uint64_t>(kPiece, directory_end - at));
            if (at + want > directory_end) return false;
            piece.resize(want);
            piece_at = at;
            return read_at(fd, at, piece.data(), want);
        };
        if (!have(46)) break;
        const unsigned char* h = &piece[at - piece_at];
        if (u32(h) != 0x02014b50) break;
        const uint64_t whole = 46 + uint64_t{u16(h + 28)} + u16(h + 30) + u16(h + 32);
        if (!have(whole)) break;
        h = &piece[at - piece_at];
        uint64_t compressed = u32(h + 20), inflated = u32(h + 24);
        zip64_sizes(h + 46 + u16(h + 28), u16(h + 30), inflated, compressed);
        const uint64_t most = compressed > size ? saturating_product(size, kMostInflation)
                                                : saturating_sum(saturating_product(compressed, kMostInflation), 1024);
        out.inflated = saturating_sum(out.inflated, std::min(inflated, most));
        ++out.entries;
        at += whole;
    }
    // Entries whose compressed bytes overlap can each claim the whole archive.
    out.inflated = std::min(out.inflated, saturating_product(size, kMostInflation));
    return out;
}

namespace {

bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }
bool is_line_end(unsigned char c) { return c == '\n' || c == '\r' || c == '\f' || c == '\0'; }

// Each byte of the `size` bytes of `fd` to `take`, in pieces, past a
// UTF-8 byte-order mark at the start. False (errno set) when a read
// fails; a file that ends sooner is taken as it is.
template <class Take>
bool each_byte(int fd, uint64_t size, Take take) {
    unsigned char mark[3];
    uint64_t at = size >= 3 && read_at(fd, 0, mark, 3) && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF ? 3 : 0;
    std::vector<unsigned char> buffer(size_t{1} << 16);
    while (at < size) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - at));
        const ssize_t r = pread(fd, buffer.data(), want, static_cast<off_t>(at));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) return true;
        for (ssize_t i = 0; i < r; ++i) take(buffer[static_cast<size_t>(i)]);
        at += static_cast<uint64_t>(r);
    }
    return true;
}

// The name the library gives a material defined without one; the reader
// makes it before any library is read.
const char kDefaultMaterial[] = "DefaultMaterial";

}  // namespace

ObjParts obj_parts(int fd, uint64_t size) {
    ObjParts out;
    std::unordered_set<std::string> names;  // of the objects
    std::string group;                      // the group lines are in: at first unnamed
    std::string name;                       // of the line being read
    // The line as the reader parses it: what its first byte made it, and
    // which part of it the bytes are in.
    enum class Line { start, object, group, material, other, hidden } line = Line::start;
    enum class Part { word, blanks, name, done } part = Part::word;
    // A `usemtl` line's first word, as far as it matches (more: it does not).
    static constexpr char kUse[] = "usemtl";
    size_t matched = 0;
    // The line ends as the reader sees it.
    auto line_ends = [&] {
        if (line == Line::object && !name.empty()) {
            names.insert(name);
        } else if (line == Line::group && name != group) {
            ++out.groups;
            group.swap(name);
        } else if (line == Line::material) {
            while (!name.empty() && is_blank(static_cast<unsigned char>(name.back()))) name.pop_back();
            if (!name.empty()) out.used.insert(name);
        }
        name.clear();
        part = Part::word;
    };
    // A byte of the line the reader parses.
    auto take = [&](unsigned char c) {
        if (line == Line::hidden) return;
        if (is_line_end(c)) {
            // Taken as it is after a joined line end: the reader's line ends
            // there, the rest of the file's line goes unread.
            line_ends();
            line = Line::hidden;
            return;
        }
        if (line == Line::start) {
            line = c == 'o' ? Line::object : c == 'g' ? Line::group : c == 'u' ? Line::material : Line::other;
            matched = 1;
            return;
        }
        if (line == Line::other || part == Part::done) return;
        if (part == Part::word) {
            if (is_blank(c)) {
                part = Part::blanks;
                if (line == Line::material && matched != sizeof kUse - 1) line = Line::other;
            } else {
                matched = matched < sizeof kUse - 1 && c == kUse[matched] ? matched + 1 : sizeof kUse;
            }
            return;
        }
        if (part == Part::blanks) {
            if (is_blank(c)) return;
            part = Part::name;
        }
        // An object's name is a word; a group's or material's, the rest of
        // the line.
        if (line == Line::object && is_blank(c)) {
            part = Part::done;
            return;
        }
        name += static_cast<char>(c);
    };
    // The file's line ends.
    auto file_line_ends = [&] {
        if (line != Line::hidden) line_ends();
        line = Line::start;
        part = Part::word;
    };
    // A backslash whose next byte decides; a backslash before a line end
    // skips to the next LF; the byte after that LF is taken as it is.
    bool backslash = false, joining = false, literal = false;
    each_byte(fd, size, [&](unsigned char c) {
        if (joining) {
            if (c == '\n') {
                joining = false;
                literal = true;
            }
            return;
        }
        if (literal) {
            literal = false;
            take(c);
            return;
        }
        if (backslash) {
            backslash = false;
            if (is_line_end(c)) {
                if (c == '\n')
                    literal = true;
                else
                    joining = true;
                return;
            }
            take('\\');
        }
        if (c == '\\')
            backslash = true;
        else if (is_line_end(c))
            file_line_ends();
        else
            take(c);
    });
    if (backslash) take('\\');
    file_line_ends();
    out.objects = names.size();
    return out;
}

uint64_t library_materials(int fd, uint64_t size, std::unordered_set<std::string>& defined, bool* whole) {
    uint64_t made = 0;
    // The line as the library reads it: blanks before it skipped (but for
    // the first line's), then `n` or `N`, `e`, the rest of the word,
    // blanks, the name.
    enum class Part { first_start, start, n, word, blanks, name, other } part = Part::first_start;
    std::string name;
    auto line_ends = [&] {
        if (part == Part::word || part == Part::blanks || part == Part::name) {
            while (!name.empty() && is_blank(static_cast<unsigned char>(name.back()))) name.pop_back();
            if (name.empty()) name = kDefaultMaterial;
            if (defined.insert(name).second && name != kDefaultMaterial) ++made;
        }
        name.clear();
        part = Part::start;
    };
    const bool read = each_byte(fd, size, [&](unsigned char c) {
        if (is_line_end(c)) {
            line_ends();
            return;
        }
        switch (part) {
        case Part::start:
            if (is_blank(c)) return;
            [[fallthrough]];
        case Part::first_start:
            part = c == 'n' || c == 'N' ? Part::n : Part::other;
            return;
        case Part::n:
            part = c == 'e' ? Part::word : Part::other;
            return;
        case Part::word:
            if (is_blank(c)) part = Part::blanks;
            return;
        case Part::blanks:
            if (is_blank(c)) return;
            part = Part::name;
            [[fallthrough]];
        case Part::name:
            name += static_cast<char>(c);
            return;
        case Part::other:
            return;
        }
    });
    const int error = errno;
    line_ends();
    if (whole) *whole = read;
    errno = error;
    return made;
}

uint64_t undefined_materials(const std::unordered_set<std::string>& used, const std::unordered_set<std::string>& defined) {
    uint64_t made = 0;
    for (const std::string& name : used) made += name != kDefaultMaterial && !defined.count(name);
    return made;
}

namespace {

// The bounds, far above what a sound model costs the library on this
// machine (bench/run.sh, "importing models"), so that a slower machine
// reads it too. Memory: 256 MB, 64 bytes a byte (a model of a few
// megabytes takes a few dozen megabytes; a zipped one is counted by its
// entries, inflated), 128 KB a material of a library (the library spends
// about 33 KB on each), 16 KB an object or group of an OBJ (about 3 KB).
// Processor time: 2 seconds, a second for every 256 KB (a model of a few
// megabytes costs a tenth of a second), one for every 2,000 materials
// (about 11,000 a second), and one for every 25,000,000 pairs of an OBJ's
// objects (the library looks each one's name up among those before it:
// about 250,000,000 pairs a second).
constexpr uint64_t kMemoryMargin = uint64_t{256} << 20;
constexpr uint64_t kMemoryPerByte = 64;
constexpr uint64_t kMemoryPerMaterial = uint64_t{128} << 10;
constexpr uint64_t kMemoryPerObject = uint64_t{16} << 10;
constexpr uint64_t kBaseSeconds = 2;
constexpr uint64_t kBytesPerSecond = uint64_t{256} << 10;
constexpr uint64_t kMaterialsPerSecond = 2000;
constexpr uint64_t kObjectPairsPerSecond = 25000000;
constexpr uint64_t kMostSeconds = 86400;


std::string number(uint64_t n) { return std::to_string(n); }

// " (20000 materials)", " (14000000 bytes inflated in 2 entries, 3 objects)": what else was counted of it.
std::string extras(const FileCounts& f) {
    std::string out;
    auto add = [&](const std::string& what) { out += (out.empty() ? " (" : ", ") + what; };
    if (f.entries) add(number(f.inflated) + " bytes inflated in " + number(f.entries) + (f.entries == 1 ? " entry" : " entries"));
    if (f.objects) add(number(f.objects) + (f.objects == 1 ? " object" : " objects"));
    if (f.groups) add(number(f.groups) + (f.groups == 1 ? " group" : " groups"));
    if (f.materials) add(number(f.materials) + (f.materials == 1 ? " material" : " materials"));
    return out.empty() ? out : out + ")";
}

}  // namespace

ReadBounds read_bounds(const std::vector<FileCounts>& files, uint64_t most_memory) {
    uint64_t bytes = 0, materials = 0, objects = 0, parts = 0;
    for (const FileCounts& f : files) {
        bytes = saturating_sum(bytes, saturating_sum(f.bytes, f.inflated));
        materials = saturating_sum(materials, f.materials);
        objects = saturating_sum(objects, f.objects);
        parts = saturating_sum(parts, saturating_sum(f.objects, f.groups));
    }
    ReadBounds b;
    b.memory = saturating_sum(kMemoryMargin, saturating_product(bytes, kMemoryPerByte));
    b.memory = saturating_sum(b.memory, saturating_product(materials, kMemoryPerMaterial));
    b.memory = std::min(saturating_sum(b.memory, saturating_product(parts, kMemoryPerObject)), most_memory);
    b.seconds = kBaseSeconds + bytes / kBytesPerSecond + materials / kMaterialsPerSecond;
    b.seconds = saturating_sum(b.seconds, saturating_product(objects, objects) / kObjectPairsPerSecond);
    b.seconds = std::min(b.seconds, kMostSeconds);
    return b;
}

std::string describe_counts(const std::vector<FileCounts>& files) {
    if (files.empty()) return "a model";
    constexpr size_t kNamed = 4;        // files named one by one
    constexpr size_t kLongestName = 120;  // the end of a longer name
    std::string out = "a model of " + number(files[0].bytes) + " bytes" + extras(files[0]);
    for (size_t i = 1; i < files.size() && i <= kNamed; ++i) {
        std::string name = files[i].name;
        if (name.size() > kLongestName) name = "..." + name.substr(name.size() - kLongestName);
        out += (i == 1 ? " and the files it names, " : ", ") + name + " of " + number(files[i].bytes) + " bytes" +
               extras(files[i]);
    }
    if (files.size() > kNamed + 1) {
        uint64_t bytes = 0;
        for (size_t i = kNamed + 1; i < files.size(); ++i) bytes = saturating_sum(bytes, saturating_sum(files[i].bytes, files[i].inflated));
        out += ", and " + number(files.size() - kNamed - 1) + " more of " + number(bytes) + " bytes";
    }
    return out;
}
