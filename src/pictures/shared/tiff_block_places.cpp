#include "pictures/shared/tiff_block_places.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <new>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/memory_figures.h"
#include "pictures/shared/pixel_values.h"
#include "pictures/shared/tiff_messages.h"

using pixel::said;

namespace {

constexpr uint16_t kStripOffsets = 273, kStripCounts = 279, kTileOffsets = 324, kTileCounts = 325;
// Tags whose values are the offsets of further directories: SubIFDs, and
// the EXIF, GPS and interoperability directories.
constexpr uint16_t kSubDirectories = 330, kExif = 34665, kGps = 34853, kInteroperability = 40965;
// libtiff refuses a directory of more entries.
constexpr uint64_t kMostEntries = 4096;

// The bytes of a value of each TIFF type; 0 for a type libtiff ignores.
uint64_t type_bytes(uint16_t type) {
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;                  // BYTE, ASCII, SBYTE, UNDEFINED
    case 3: case 8: return 2;                                  // SHORT, SSHORT
    case 4: case 9: case 11: case 13: return 4;                // LONG, SLONG, FLOAT, IFD
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;  // rationals, DOUBLE, LONG8, SLONG8, IFD8
    default: return 0;
    }
}

thread_local TiffPlacesWork work;

// What the reads of a file's directories may spend, charged to one
// budget (TiffWalkCosts): the file's own directory and arrays, then the
// walk over every directory. Past it nothing more is done, and it says so
// (spent()).
class WalkBudget {
public:
    explicit WalkBudget(uint64_t most = 0) : most_(most) {}
    bool charge(uint64_t cost) {
        if (spent_) return false;
        if (cost > most_ - used_) {
            spent_ = true;
            return false;
        }
        used_ += cost;
        return true;
    }
    // Each of `n` things of `cost` each.
    bool charge(uint64_t n, uint64_t cost) { return charge(saturating_product(n, cost)); }
    bool spent() const { return spent_; }
    uint64_t most() const { return most_; }

private:
    uint64_t most_, used_ = 0;
    bool spent_ = false;
};

// Why a walk over a file of `size` bytes stopped at its budget of `most`.
std::string walk_refusal(uint64_t most, uint64_t size) {
    return said("its file's directories hold more entries and values than a walk of them may read: over %llu bytes' "
                "worth, for a file of %llu",
                static_cast<unsigned long long>(most), static_cast<unsigned long long>(size));
}

// The file's bytes, read through its input (tiff_read_input) by way of
// pages of kPage bytes kept once read: a read of a few bytes costs kRead,
// not a call of the file's own read and seek, and a page read once is not
// read or charged again while it is kept, whatever order the walk takes
// the directories in. Each read is charged to `budget`, and each read of
// the file's own with the bytes it reads (a read of half the buffer or
// more, which is not kept, or the pages it fills): the bytes read of the
// file stay within the budget however far apart the reads lie. A read
// fills its own pages not kept, with one read of the file's, and no
// others: pages read ahead of the walk would be charged whether it came
// to them or not, and where it jumps about a file larger than the pages
// kept it seldom does. The pages kept are the kKept bytes used last, and
// a quarter more each time a page let go is read again: a walk that comes
// back to the pages it read (a chain that visits the file's pages in an
// order of its own) keeps them all, each read about once, and one that
// goes on through the file keeps no more than kKept. A read in another
// page than the one the read before ended in costs kTurn more. Without
// buffering (`buffered` false: the few reads of one directory and its
// arrays) each read is one of the file's, of its own bytes alone.
class FileBytes {
public:
    FileBytes(const TiffInput& in, WalkBudget& budget, bool buffered = true)
        : in_(in), budget_(budget), buffered_(buffered) {}
    bool read(uint64_t at, void* to, size_t n) {
        if (at > in_.size || n > in_.size - at) return false;
        if (!budget_.charge(TiffWalkCosts::kRead)) return false;
        if (!buffered_ || n >= TiffWalkCosts::kBuffer / 2) return from_file(at, to, n);
        if (n == 0) return true;
        constexpr uint64_t page = TiffWalkCosts::kPage;
        const uint64_t first = at / page, last = (at + n - 1) / page;
        if (read_before_ && first != last_page_ && !budget_.charge(TiffWalkCosts::kTurn)) return false;
        // The read's own pages kept are used now: the pages filled do not
        // take their place.
        for (uint64_t p = first; p <= last; ++p) {
            const auto kept = pages_.find(p);
            if (kept != pages_.end()) use(kept->second);
        }
        for (uint64_t p = first; p <= last;) {
            if (pages_.count(p) != 0) {
                ++p;
                continue;
            }
            uint64_t end = p;
            while (end < last && pages_.count(end + 1) == 0) ++end;
            if (!fill(p, end)) return false;
            p = end + 1;
        }
        auto* out = static_cast<unsigned char*>(to);
        for (uint64_t p = first; p <= last; ++p) {
            Page& kept = pages_.at(p);
            use(kept);
            const uint64_t from = std::max(at, p * page), until = std::min(at + n, p * page + kept.bytes.size());
            std::copy(kept.bytes.begin() + static_cast<std::ptrdiff_t>(from - p * page),
                      kept.bytes.begin() + static_cast<std::ptrdiff_t>(until - p * page), out + (from - at));
        }
        read_before_ = true;
        last_page_ = last;
        return true;
    }
    uint64_t size() const { return in_.size; }
    WalkBudget& budget() { return budget_; }

private:
    struct Page {
        std::vector<unsigned char> bytes;
        std::list<uint64_t>::iterator place;  // in used_
    };

    void use(Page& kept) { used_.splice(used_.begin(), used_, kept.place); }
    bool from_file(uint64_t at, void* to, size_t n) {
        if (!budget_.charge(saturating_sum(n, TiffWalkCosts::kFileRead))) return false;
        ++work.reads;
        work.bytes += n;
        return tiff_read_input(in_, at, to, n);
    }
    // Reads pages `lo` to `hi` with one read of the file's, and keeps them,
    // letting go of those used longest ago beyond the pages kept.
    bool fill(uint64_t lo, uint64_t hi) {
        constexpr uint64_t page = TiffWalkCosts::kPage;
        const uint64_t start = lo * page, end = std::min(in_.size, (hi + 1) * page);
        std::vector<unsigned char> bytes(static_cast<size_t>(end - start));
        if (!from_file(start, bytes.data(), bytes.size())) return false;
        for (uint64_t p = lo; p <= hi; ++p) {
            // What it costs to read a page again was charged as it was
            // read: what is kept for it stays within the budget.
            if (let_go_.erase(p) != 0) most_kept_ = saturating_sum(most_kept_, most_kept_ / 4);
            while (pages_.size() >= most_kept_) {
                const uint64_t oldest = used_.back();
                used_.pop_back();
                pages_.erase(oldest);
                let_go_.insert(oldest);
            }
            used_.push_front(p);
            Page& kept = pages_[p];
            kept.place = used_.begin();
            const uint64_t from = p * page - start;
            kept.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                              bytes.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(from + page, bytes.size())));
        }
        return true;
    }

    TiffInput in_;
    WalkBudget& budget_;
    bool buffered_;
    std::unordered_map<uint64_t, Page> pages_;
    std::list<uint64_t> used_;              // the pages kept, the one used last first
    std::unordered_set<uint64_t> let_go_;  // pages read and let go since
    uint64_t most_kept_ = TiffWalkCosts::kKept / TiffWalkCosts::kPage;
    bool read_before_ = false;
    uint64_t last_page_ = 0;
};

// A directory entry as the file holds it.
struct Entry {
    uint16_t tag = 0, type = 0;
    uint64_t count = 0;
    unsigned char value[8] = {};  // the value field: the values, or their offset
};

// The file's byte order and form (classic or BigTIFF).
struct Form {
    bool big_endian = false;
    bool big_tiff = false;

    uint64_t number(const unsigned char* p, unsigned bytes) const {
        uint64_t v = 0;
        for (unsigned k = 0; k < bytes; ++k) v |= uint64_t{p[big_endian ? bytes - 1 - k : k]} << (8 * k);
        return v;
    }
    unsigned offset_bytes() const { return big_tiff ? 8 : 4; }
    unsigned entry_bytes() const { return big_tiff ? 20 : 12; }
    unsigned count_bytes() const { return big_tiff ? 8 : 2; }  // of a directory's entry count
    uint64_t header_bytes() const { return big_tiff ? 16 : 8; }

    // Whether an entry's values lie out of line, at `at` (0 among the
    // offsets they may lie at), rather than in the entry itself; `bytes`
    // the values' either way.
    bool out_of_line(const Entry& e, uint64_t& at, uint64_t& bytes) const {
        const uint64_t each = type_bytes(e.type);
        bytes = saturating_product(e.count, each);
        at = number(e.value, offset_bytes());
        return bytes > offset_bytes();
    }
};

// The file's form and the offset of its first directory, from its header
// (at `at`: libtiff reads it where its input stands as it opens).
bool read_form(FileBytes& file, Form& form, uint64_t& first, uint64_t at = 0) {
    unsigned char h[16];
    if (!file.read(at, h, 8) || !((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M'))) return false;
    form.big_endian = h[0] == 'M';
    const uint64_t version = form.number(h + 2, 2);
    if (version != 42 && version != 43) return false;
    form.big_tiff = version == 43;
    if (form.big_tiff && !file.read(at, h, 16)) return false;
    first = form.number(h + (form.big_tiff ? 8 : 4), form.offset_bytes());
    return true;
}

// A directory's entries and the offset of the next; false when it cannot
// be read whole.
bool read_directory(FileBytes& file, const Form& form, uint64_t at, std::vector<Entry>& entries,
                    uint64_t& next) {
    unsigned char head[8];
    if (!file.read(at, head, form.count_bytes())) return false;
    const uint64_t n = form.number(head, form.count_bytes());
    if (n > kMostEntries) return false;
    std::vector<unsigned char> raw(static_cast<size_t>(n) * form.entry_bytes() + form.offset_bytes());
    if (!file.read(at + form.count_bytes(), raw.data(), raw.size())) return false;
    if (!file.budget().charge(n, TiffWalkCosts::kEntry)) return false;
    entries.assign(static_cast<size_t>(n), Entry{});
    for (size_t i = 0; i < entries.size(); ++i) {
        const unsigned char* p = raw.data() + i * form.entry_bytes();
        Entry& e = entries[i];
        e.tag = static_cast<uint16_t>(form.number(p, 2));
        e.type = static_cast<uint16_t>(form.number(p + 2, 2));
        e.count = form.number(p + 4, form.big_tiff ? 8 : 4);
        std::copy(p + (form.big_tiff ? 12 : 8), p + form.entry_bytes(), e.value);
    }
    next = form.number(raw.data() + n * form.entry_bytes(), form.offset_bytes());
    return true;
}

const Entry* find(const std::vector<Entry>& entries, uint16_t tag) {
    for (const Entry& e : entries)
        if (e.tag == tag) return &e;
    return nullptr;
}

// What a span of the file's bytes is.
struct Span {
    uint64_t start = 0, end = 0;
    enum Kind : uint8_t { header, entries, values, block, other_block } kind = header;
    bool tiled = false;
    uint32_t number = 0;  // a block's, or a tag's

    std::string name() const {
        switch (kind) {
        case header: return "the file's header";
        case entries: return "a directory's entries";
        case values: return said("the values of tag %u", number);
        case block: return (tiled ? "tile " : "strip ") + std::to_string(number);
        default: return (tiled ? "tile " : "strip ") + std::to_string(number) + " of another directory";
        }
    }
};

// Spans of the file's bytes, ordered by where they start, with the one
// of the farthest end among each first so many.
class SpanSet {
public:
    void add(uint64_t start, uint64_t bytes, Span::Kind kind, uint32_t number = 0, bool tiled = false) {
        if (bytes == 0) return;
        Span s;
        s.start = start;
        s.end = saturating_sum(start, bytes);
        s.kind = kind;
        s.number = number;
        s.tiled = tiled;
        spans_.push_back(s);
    }
    size_t size() const { return spans_.size(); }
    void order() {
        std::sort(spans_.begin(), spans_.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
        farthest_.resize(spans_.size());
        for (size_t i = 0; i < spans_.size(); ++i)
            farthest_[i] = i > 0 && spans_[farthest_[i - 1]].end >= spans_[i].end ? farthest_[i - 1] : i;
    }
    // The first span that bytes `start` to `end` run into, if any: one
    // that holds byte `start` (the farthest reaching of those that start
    // at or before it), else the first to start within them.
    const Span* overlap(uint64_t start, uint64_t end) const {
        if (start >= end) return nullptr;
        const auto i = static_cast<size_t>(
            std::upper_bound(spans_.begin(), spans_.end(), start,
                             [](uint64_t at, const Span& s) { return at < s.start; }) -
            spans_.begin());
        if (i > 0 && spans_[farthest_[i - 1]].end > start) return &spans_[farthest_[i - 1]];
        return i < spans_.size() && spans_[i].start < end ? &spans_[i] : nullptr;
    }

private:
    // Grown a part at a time, never copied to a larger place: what it
    // holds is what was charged for it.
    std::deque<Span> spans_;
    std::vector<size_t> farthest_;
};

// Values `from` to `to` of an entry of offsets, counts or pointers
// (SHORT, LONG or LONG8), read at once and charged as held; false when
// they cannot be read.
bool read_values(FileBytes& file, const Form& form, const Entry& e, uint64_t from, uint64_t to,
                 std::vector<uint64_t>& out) {
    const uint64_t each = type_bytes(e.type);
    if (e.type != 3 && e.type != 4 && e.type != 16) return false;
    uint64_t at = 0, bytes = 0;
    const bool apart = form.out_of_line(e, at, bytes);
    if (bytes > file.size() || from > to || to > e.count) return false;
    if (!file.budget().charge(to - from, TiffWalkCosts::kValue)) return false;
    std::vector<unsigned char> raw(static_cast<size_t>((to - from) * each));
    // A BigTIFF's `at` may lie near 2^64: the values past it are not the
    // file's first bytes.
    if (!apart)
        std::copy_n(e.value + from * each, raw.size(), raw.begin());
    else if (!file.read(saturating_sum(at, from * each), raw.data(), raw.size()))
        return false;
    out.resize(static_cast<size_t>(to - from));
    for (size_t i = 0; i < out.size(); ++i) out[i] = form.number(raw.data() + i * each, static_cast<unsigned>(each));
    return true;
}

bool all_values(FileBytes& file, const Form& form, const Entry& e, std::vector<uint64_t>& out) {
    return read_values(file, form, e, 0, e.count, out);
}

// Where an entry's array of values starts, and of what type: arrays alike
// in these hold the same values as far as the shorter goes, whatever
// their counts.
struct ArrayStart {
    bool apart = false;  // out of line, at `at`; else `at` is the entry's value field read as a number
    uint64_t at = 0;
    uint16_t type = 0;
    bool operator<(const ArrayStart& o) const { return std::tie(apart, at, type) < std::tie(o.apart, o.at, o.type); }
};
ArrayStart start_of(const Form& form, const Entry& e) {
    uint64_t at = 0, bytes = 0;
    const bool apart = form.out_of_line(e, at, bytes);
    return {apart, apart ? at : form.number(e.value, 8), e.type};
}

// A directory's arrays of its blocks' offsets and counts: directories
// alike in both hold the same blocks, as many as the fewer of their
// counts.
struct BlocksStart {
    ArrayStart offsets, counts;
    bool operator<(const BlocksStart& o) const { return std::tie(offsets, counts) < std::tie(o.offsets, o.counts); }
};

// Whether an entry's values are the offsets of further directories.
bool points_to_directories(const Entry& e) {
    return e.tag == kSubDirectories || e.tag == kExif || e.tag == kGps || e.tag == kInteroperability ||
           e.type == 13 || e.type == 18;
}

// Where the file's bytes belong: its header, its directories' entries and
// their tags' values, and apart from them its blocks by the file's counts,
// in every directory reached from the first and from the current one
// (through the chain, SubIFDs and the EXIF, GPS and interoperability
// directories).
struct Spans {
    SpanSet directory, blocks;
    // Walks the directories from the current one, whose entries, the
    // offset of the next and the arrays of its blocks' offsets and counts
    // are given (read already; empty where they could not be), and the
    // first. Each directory is read once; an array of pointers or of
    // blocks is followed once, and of another as long or shorter at the
    // same place, nothing more; the rest of the file is not read. Every
    // read, entry, pointer, value and place is charged to the file's
    // budget: false, once it is spent.
    bool read(FileBytes& file, const Form& form, uint64_t first, uint64_t current,
              const std::vector<Entry>& current_entries, uint64_t current_next,
              const std::vector<uint64_t>& current_offsets, const std::vector<uint64_t>& current_counts);
};

bool Spans::read(FileBytes& file, const Form& form, uint64_t first, uint64_t current,
                 const std::vector<Entry>& current_entries, uint64_t current_next,
                 const std::vector<uint64_t>& current_offsets, const std::vector<uint64_t>& current_counts) {
    WalkBudget& budget = file.budget();
    // The values of the arrays of pointers followed, and of blocks
    // spanned, so far from each start.
    std::map<ArrayStart, uint64_t> followed;
    std::map<BlocksStart, uint64_t> placed;
    // The directories read or to be read, and those to be read.
    std::unordered_set<uint64_t> queued{current};
    std::vector<uint64_t> pending;
    auto queue = [&](uint64_t at) {
        if (!budget.charge(TiffWalkCosts::kPointer)) return false;
        if (at == 0 || queued.count(at) != 0) return true;
        if (!budget.charge(TiffWalkCosts::kDirectory)) return false;
        queued.insert(at);
        pending.push_back(at);
        return true;
    };
    auto place = [&](SpanSet& set, uint64_t start, uint64_t bytes, Span::Kind kind, uint32_t number = 0,
                     bool tiled = false) {
        if (!budget.charge(TiffWalkCosts::kPlace)) return false;
        set.add(start, bytes, kind, number, tiled);
        return true;
    };
    std::vector<uint64_t> starts, lengths;
    if (!place(directory, 0, form.header_bytes(), Span::header)) return false;
    std::vector<Entry> entries = current_entries;
    uint64_t at = current, next = current_next;
    for (;;) {
        if (!place(directory, at,
                   form.count_bytes() + uint64_t{form.entry_bytes()} * entries.size() + form.offset_bytes(),
                   Span::entries))
            return false;
        for (const Entry& e : entries) {
            uint64_t values_at = 0, bytes = 0;
            const bool apart = form.out_of_line(e, values_at, bytes) && type_bytes(e.type) != 0;
            if (!points_to_directories(e)) {
                if (apart && !place(directory, values_at, std::min(bytes, file.size()), Span::values, e.tag))
                    return false;
                continue;
            }
            Entry pointers = e;  // read as the LONG or LONG8 offsets they are
            if (e.type == 13) pointers.type = 4;
            if (e.type == 18) pointers.type = 16;
            // Pointers held in the entry itself are followed as they are
            // (the directories they point to are queued once); an array
            // of them apart, once, and of another at its place only the
            // pointers past it.
            uint64_t none = 0;
            uint64_t& done = apart ? followed[start_of(form, pointers)] : none;
            if (pointers.count <= done) continue;  // followed (and its values spanned) already
            if (apart && !place(directory, values_at, std::min(bytes, file.size()), Span::values, e.tag))
                return false;
            const bool read = read_values(file, form, pointers, done, pointers.count, starts);
            if (!read && budget.spent()) return false;
            done = pointers.count;
            if (read)
                for (const uint64_t to : starts)
                    if (!queue(to)) return false;
        }
        const bool tiled = find(entries, kTileOffsets) != nullptr;
        const Entry* offsets = find(entries, tiled ? kTileOffsets : kStripOffsets);
        const Entry* counts = find(entries, tiled ? kTileCounts : kStripCounts);
        if (offsets && counts) {
            // Only the blocks not spanned already from the same arrays.
            uint64_t& done = placed[BlocksStart{start_of(form, *offsets), start_of(form, *counts)}];
            const uint64_t n = std::min(offsets->count, counts->count);
            if (n > done) {
                // The current directory's are read already, whole (it is
                // the first walked, none spanned before them).
                const bool own = at == current;
                const std::vector<uint64_t>& from = own ? current_offsets : starts;
                const std::vector<uint64_t>& sizes = own ? current_counts : lengths;
                const bool read = own || (read_values(file, form, *offsets, done, n, starts) &&
                                          read_values(file, form, *counts, done, n, lengths));
                if (!read && budget.spent()) return false;
                for (size_t i = 0; read && i < std::min(from.size(), sizes.size()) && done + i < UINT32_MAX; ++i)
                    if (!place(blocks, from[i], sizes[i], own ? Span::block : Span::other_block,
                               static_cast<uint32_t>(done + i), tiled))
                        return false;
                done = n;
            }
        }
        if (!queue(next)) return false;
        if (at == current && !queue(first)) return false;
        // The next directory that can be read.
        bool read = false;
        while (!read && !pending.empty()) {
            at = pending.back();
            pending.pop_back();
            read = read_directory(file, form, at, entries, next);
            if (!read && budget.spent()) return false;
        }
        if (!read) break;
    }
    directory.order();
    blocks.order();
    return true;
}

// What is known of one opened file: its form, the entries of its current
// directory that hold its blocks, and its spans once a block's count is
// found worked out.
struct FilePlaces {
    uintptr_t handle = 0;  // the opening's mark (handle_mark)
    uint64_t directory = 0;
    uint64_t size = 0;
    Form form;
    uint64_t first = 0;
    // libtiff cuts a single uncompressed strip into strips of fewer rows,
    // each a part of the file's one.
    bool cut_up = false;
    // Every block's count and offset as libtiff holds them are the file's
    // own: each block reads what its file gives it. Else the file's own,
    // kept.
    bool as_the_file_says = false;
    std::vector<uint64_t> offsets, counts;
    bool offsets_read = false, counts_read = false;
    bool tiled = false;
    // The directory's entries and the offset of the next, for the walk
    // over every directory, which starts from them; kept until it is done.
    std::vector<Entry> entries;
    uint64_t next = 0;
    WalkBudget budget;             // of the reads of its directories
    std::unique_ptr<Spans> spans;  // read at the first block that needs them
    std::string refused;           // why the walk found more than it may read, once it did
};

// A mark of its own for each TIFF handle, kept in the handle: a handle
// freed and another made at its address, over another file or the same
// one written anew, is not taken for the first. (The mark is a number,
// not memory: libtiff frees only its own record of it.)
constexpr char kMarkName[] = "zq block places";
uintptr_t handle_mark(TIFF* tif) {
    static std::atomic<uintptr_t> last{0};
    auto mark = reinterpret_cast<uintptr_t>(TIFFGetClientInfo(tif, kMarkName));
    if (mark == 0) {
        mark = ++last;
        TIFFSetClientInfo(tif, reinterpret_cast<void*>(mark), kMarkName);
    }
    return mark;
}

// The files each thread read blocks of last, the latest first: a file's
// blocks are read one after another, and a tile pool's files by turns.
// A file whose counts libtiff kept holds next to nothing here.
constexpr size_t kFilesKept = 32;
thread_local std::vector<std::unique_ptr<FilePlaces>> kept;

// The places of the file `tif` reads, or null with `problem` when the
// file's own directory cannot be read. Kept until this thread reads
// blocks of so many other files.
FilePlaces* places_of(TIFF* tif, std::string& problem) {
    const uintptr_t handle = handle_mark(tif);
    const uint64_t dir = TIFFCurrentDirOffset(tif);
    for (size_t i = 0; i < kept.size(); ++i)
        if (kept[i]->handle == handle && kept[i]->directory == dir) {
            const auto at = kept.begin() + static_cast<std::ptrdiff_t>(i);
            std::rotate(kept.begin(), at, at + 1);
            return kept.front().get();
        }
    auto p = std::make_unique<FilePlaces>();
    p->handle = handle;
    p->directory = dir;
    TIFFSizeProc size = TIFFGetSizeProc(tif);
    if (!size) {
        problem = "its file's own counts cannot be read";
        return nullptr;
    }
    p->size = static_cast<uint64_t>(size(TIFFClientdata(tif)));
    p->budget = WalkBudget(tiff_walk_budget(p->size));
    TiffInput in = tiff_input(tif);
    in.size = p->size;
    FileBytes file(in, p->budget, false);
    std::vector<Entry>& entries = p->entries;
    if (!read_form(file, p->form, p->first) || !read_directory(file, p->form, dir, entries, p->next)) {
        problem = "its file's directory cannot be read";
        return nullptr;
    }
    const bool tiled = p->tiled = TIFFIsTiled(tif) != 0;
    const Entry* offsets = find(entries, tiled ? kTileOffsets : kStripOffsets);
    const Entry* counts = find(entries, tiled ? kTileCounts : kStripCounts);
    p->offsets_read = offsets && all_values(file, p->form, *offsets, p->offsets);
    p->counts_read = counts && all_values(file, p->form, *counts, p->counts);
    const uint32_t blocks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    p->cut_up = !tiled && p->offsets.size() == 1 && blocks > 1;
    p->as_the_file_says = !p->cut_up && p->offsets.size() >= blocks && p->counts.size() >= blocks;
    for (uint32_t i = 0; i < blocks && p->as_the_file_says; ++i)
        p->as_the_file_says = p->offsets[i] == TIFFGetStrileOffset(tif, i) && p->counts[i] == TIFFGetStrileByteCount(tif, i);
    if (p->as_the_file_says) {
        p->offsets = std::vector<uint64_t>();
        p->counts = std::vector<uint64_t>();
        p->entries = std::vector<Entry>();
    }
    if (kept.size() == kFilesKept) kept.pop_back();
    kept.insert(kept.begin(), std::move(p));
    return kept.front().get();
}

// Reads where every block, directory and tag's values of the file lie,
// from the directory `p` holds and the first; or says in `p.refused` why
// they may not be read.
void read_spans(TIFF* tif, FilePlaces& p) {
    TiffInput in = tiff_input(tif);
    in.size = p.size;
    FileBytes file(in, p.budget);
    auto spans = std::make_unique<Spans>();
    const std::vector<uint64_t> none;
    const bool read = spans->read(file, p.form, p.first, p.directory, p.entries, p.next, p.offsets_read ? p.offsets : none,
                                  p.counts_read ? p.counts : none);
    if (read)
        p.spans = std::move(spans);
    else
        p.refused = walk_refusal(p.budget.most(), p.size);
    p.entries = std::vector<Entry>();
}

// The bytes libtiff reads of a directory's entries' values: those of each
// entry out of line that lie in the file, each entry's on its own.
uint64_t values_read(const Form& form, const std::vector<Entry>& entries, uint64_t size) {
    uint64_t sum = 0;
    for (const Entry& e : entries) {
        uint64_t at = 0, bytes = 0;
        if (type_bytes(e.type) == 0 || !form.out_of_line(e, at, bytes) || at >= size) continue;
        sum = saturating_sum(sum, std::min(bytes, size - at));
    }
    return sum;
}

// Whether the directory at `at` (0: the first, by the header at
// `header_at`) has values libtiff may read: false, with `why`, when not.
// A file whose header or directory cannot be read here is libtiff's to
// refuse in its own words.
bool values_fit(const TiffInput& in, uint64_t header_at, uint64_t at, std::string& why) {
    WalkBudget unbounded(UINT64_MAX);
    FileBytes file(in, unbounded, false);
    Form form;
    uint64_t first = 0, next = 0;
    std::vector<Entry> entries;
    if (!read_form(file, form, first, header_at)) return true;
    if (at == 0) at = first;
    if (!read_directory(file, form, at, entries, next)) return true;
    const uint64_t values = values_read(form, entries, in.size);
    const uint64_t most = tiff_directory_values_most(in.size);
    if (values <= most) return true;
    why = said("its directory at byte %llu holds %zu entries whose values come to %llu bytes, more than the %llu "
               "libtiff may be given to read of a file of %llu bytes",
               static_cast<unsigned long long>(at), entries.size(), static_cast<unsigned long long>(values),
               static_cast<unsigned long long>(most), static_cast<unsigned long long>(in.size));
    return false;
}

// The offset of the directory `steps` after the one at `from` in the
// chain of `file` (tiff_directory_after), charged to its budget.
uint64_t chain_after(FileBytes& file, uint64_t from, uint64_t steps) {
    Form form;
    uint64_t first = 0;
    if (!read_form(file, form, first)) return 0;
    uint64_t at = from != 0 ? from : first;
    // A chain that comes back to a directory it passed ends there: the
    // directory last kept (one at each power of two of steps since the
    // one kept before) is met again within twice the chain's length. No
    // more directories follow one another than the file holds of the
    // smallest (no entries, and the offset of the next).
    const uint64_t most = file.size() / 6;
    uint64_t kept = at, power = 1, since = 0;
    for (uint64_t k = 0; k < steps && at != 0; ++k) {
        if (k >= most) return 0;
        unsigned char b[8];
        if (!file.read(at, b, form.count_bytes())) return 0;
        const uint64_t n = form.number(b, form.count_bytes());
        if (n > kMostEntries ||
            !file.read(at + form.count_bytes() + n * form.entry_bytes(), b, form.offset_bytes()))
            return 0;
        at = form.number(b, form.offset_bytes());
        if (at == kept) return 0;
        if (++since == power) {
            kept = at;
            power *= 2;
            since = 0;
        }
    }
    return at;
}

// A descriptor's bytes as libtiff's own input over it reads them.
tmsize_t descriptor_read(thandle_t h, void* to, tmsize_t n) {
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(h));
    ssize_t r;
    while ((r = ::read(fd, to, static_cast<size_t>(n))) < 0 && errno == EINTR) {}
    return r;
}
toff_t descriptor_seek(thandle_t h, toff_t at, int whence) {
    return static_cast<toff_t>(lseek(static_cast<int>(reinterpret_cast<intptr_t>(h)), static_cast<off_t>(at), whence));
}
toff_t descriptor_size(thandle_t h) {
    struct stat st{};
    return fstat(static_cast<int>(reinterpret_cast<intptr_t>(h)), &st) == 0 ? static_cast<toff_t>(st.st_size) : 0;
}

}  // namespace

uint64_t tiff_directory_values_most(uint64_t file_size) {
    return saturating_sum(saturating_product(file_size, TiffDirectoryValues::kTimesFile), TiffDirectoryValues::kMore);
}

bool tiff_directory_values_fit(const TiffInput& in, uint64_t offset, std::string& why) {
    return values_fit(in, 0, offset, why);
}

uint64_t tiff_directory_after(const TiffInput& in, uint64_t from, uint64_t steps, std::string* why) {
    if (why) why->clear();
    WalkBudget budget(tiff_walk_budget(in.size));
    // One step reads a few bytes; more read the chain by way of the buffer.
    FileBytes file(in, budget, steps > 1);
    const uint64_t at = chain_after(file, from, steps);
    if (budget.spent() && why) *why = walk_refusal(budget.most(), in.size);
    return budget.spent() ? 0 : at;
}

bool tiff_may_open(const TiffInput& in, const char* name, const char* mode) {
    if (!mode || (mode[0] != 'r' && mode[0] != 'a') || std::strchr(mode, 'h')) return true;
    // libtiff reads the header where its input stands, which is kept.
    const toff_t at = in.seek ? in.seek(in.client, 0, SEEK_CUR) : static_cast<toff_t>(-1);
    if (at == static_cast<toff_t>(-1)) return true;
    std::string why;
    bool fits = true;
    try {
        fits = values_fit(in, at, 0, why);
    } catch (const std::bad_alloc&) {
        why = "no memory to read its directory";
        fits = false;
    }
    in.seek(in.client, at, SEEK_SET);
    if (!fits) tiff_refusal(name, why);
    return fits;
}

bool tiff_may_open_descriptor(int fd, const char* name, const char* mode) {
    TiffInput in;
    in.client = reinterpret_cast<thandle_t>(static_cast<intptr_t>(fd));
    in.read = descriptor_read;
    in.seek = descriptor_seek;
    in.size = descriptor_size(in.client);
    return tiff_may_open(in, name, mode);
}

bool tiff_may_open_path(const char* path, const char* mode) {
    if (!mode || (mode[0] != 'r' && mode[0] != 'a') || std::strchr(mode, 'h')) return true;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;  // libtiff says why it cannot open it
    const bool fits = tiff_may_open_descriptor(fd, path, mode);
    close(fd);
    return fits;
}

bool tiff_may_read_directory(TIFF* tif, uint64_t offset) {
    if (offset == 0) return true;  // no directory: libtiff's to refuse
    std::string why;
    bool fits = true;
    try {
        fits = values_fit(tiff_input(tif), 0, offset, why);
    } catch (const std::bad_alloc&) {
        why = "no memory to read its directory";
        fits = false;
    }
    if (!fits) tiff_refusal(TIFFFileName(tif), why);
    return fits;
}

namespace {

// The offset of the directory after the one of the chain libtiff read last
// into a handle, kept in the handle as one more than it (a number, as
// handle_mark's): none kept reads as 0.
constexpr char kNextName[] = "zq next directory";

}  // namespace

void tiff_note_next_directory(TIFF* tif) {
    const uint64_t current = TIFFCurrentDirOffset(tif);
    const uint64_t next = current == 0 ? UINT64_MAX : tiff_directory_after(tiff_input(tif), current, 1);
    TIFFSetClientInfo(tif, next == UINT64_MAX ? nullptr : reinterpret_cast<void*>(static_cast<uintptr_t>(next + 1)),
                      kNextName);
}

bool tiff_may_read_next_directory(TIFF* tif) {
    const auto noted = reinterpret_cast<uintptr_t>(TIFFGetClientInfo(tif, kNextName));
    if (noted != 0) return tiff_may_read_directory(tif, noted - 1);
    const uint64_t current = TIFFCurrentDirOffset(tif);
    return tiff_may_read_directory(tif, tiff_directory_after(tiff_input(tif), current, current == 0 ? 0 : 1));
}

bool tiff_may_set_directory(TIFF* tif, uint64_t number) {
    // Where the chain costs more than its walk may spend, the directory
    // it leads to is not found, and so cannot be checked before libtiff
    // reads it: it is not read.
    std::string why;
    const uint64_t at = tiff_directory_after(tiff_input(tif), 0, number, &why);
    if (!why.empty()) {
        tiff_refusal(TIFFFileName(tif), "directory " + std::to_string(number) + " cannot be found: " + why);
        return false;
    }
    return tiff_may_read_directory(tif, at);
}

TiffInput tiff_input(TIFF* tif) {
    TiffInput in;
    in.client = TIFFClientdata(tif);
    in.read = TIFFGetReadProc(tif);
    in.seek = TIFFGetSeekProc(tif);
    TIFFSizeProc size = TIFFGetSizeProc(tif);
    in.size = size ? static_cast<uint64_t>(size(in.client)) : 0;
    return in;
}

bool tiff_read_input(const TiffInput& in, uint64_t at, void* to, size_t n) {
    if (!in.seek || !in.read || in.seek(in.client, static_cast<toff_t>(at), SEEK_SET) != static_cast<toff_t>(at))
        return false;
    auto* p = static_cast<unsigned char*>(to);
    while (n > 0) {
        const size_t part = std::min<size_t>(n, size_t{1} << 30);
        const tmsize_t r = in.read(in.client, p, static_cast<tmsize_t>(part));
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool tiff_read_file_bytes(TIFF* tif, uint64_t at, void* to, size_t n) {
    return tiff_read_input(tiff_input(tif), at, to, n);
}

uint64_t tiff_walk_budget(uint64_t file_size) {
    return saturating_sum(saturating_product(file_size, TiffWalkCosts::kTimesFile), TiffWalkCosts::kMore);
}

bool tiff_block_in_file(uint64_t offset, uint64_t count, uint64_t file_size, const std::string& name,
                        std::string& why) {
    if (offset <= file_size && count <= file_size - offset) return true;
    why = name + said(" runs past the end of the file: %llu of its %llu bytes are there",
                      static_cast<unsigned long long>(offset > file_size ? 0 : file_size - offset),
                      static_cast<unsigned long long>(count));
    return false;
}

TiffPlacesWork tiff_block_places_work() { return work; }

bool tiff_block_placed(TIFF* tif, uint32_t number, std::string& why) {
    return tiff_block_placed(tif, number, TIFFGetStrileByteCount(tif, number), why);
}

bool tiff_block_placed(TIFF* tif, uint32_t number, uint64_t count, std::string& why) {
    const uint64_t offset = TIFFGetStrileOffset(tif, number);
    if (count == 0) return true;  // reads nothing
    auto name = [&] { return (TIFFIsTiled(tif) ? "tile " : "strip ") + std::to_string(number); };
    try {
        std::string problem;
        FilePlaces* const p = places_of(tif, problem);
        if (!p) {
            why = name() + " cannot be checked: " + problem;
            return false;
        }
        if (p->as_the_file_says) return true;
        // The bytes the file gives the block: a part of a cut-up strip
        // has the file's one strip's.
        const size_t own = p->cut_up ? 0 : number;
        const uint64_t own_start = own < p->offsets.size() ? p->offsets[own] : offset;
        const uint64_t own_count = own < p->counts.size() ? p->counts[own] : 0;
        // A count libtiff kept (or worked out to the file's own) reads the
        // bytes the file gives the block.
        if (own_start == offset && own_count == count && !p->cut_up) return true;
        const uint64_t own_end = own_start <= offset ? saturating_sum(own_start, own_count) : offset;
        const uint64_t end = saturating_sum(offset, count);
        if (!p->spans && p->refused.empty()) read_spans(tif, *p);
        if (!p->spans) {
            why = name() + " cannot be checked: " + p->refused;
            return false;
        }
        // Whatever the file's counts say, no block's bytes are its header's
        // or its directories'; past the bytes the file gives the block,
        // none are another block's. The first that it runs into is named.
        const uint64_t past = std::max(offset, own_end);
        const Span* directory = p->spans->directory.overlap(offset, end);
        const Span* block = p->spans->blocks.overlap(past, end);
        const uint64_t directory_at = directory ? std::max(directory->start, offset) : UINT64_MAX;
        const uint64_t block_at = block ? std::max(block->start, past) : UINT64_MAX;
        if (!directory && !block) return true;
        const Span* other = block_at < directory_at ? block : directory;
        why = name() + (p->cut_up ? " is a part libtiff cuts from the file's one strip, which" : "") +
              said(" is %llu bytes by its file's count, and the %llu libtiff reads in its place run into ",
                   static_cast<unsigned long long>(own_count), static_cast<unsigned long long>(count)) +
              other->name() +
              said(" from their byte %llu",
                   static_cast<unsigned long long>(std::min(block_at, directory_at) - offset));
        return false;
    } catch (const std::bad_alloc&) {
        why = name() + " cannot be checked: no memory for where its file's blocks lie";
        return false;
    }
}

TiffBlockCount tiff_block_count(TIFF* tif, uint32_t number, uint64_t rows) {
    TiffBlockCount chosen;
    const uint64_t count = TIFFGetStrileByteCount(tif, number);
    chosen.count = count;
    // Whether libtiff's count is one it worked out, and the file's own.
    bool worked_out = false, given = false;
    uint64_t file_count = 0;
    try {
        std::string problem;
        const FilePlaces* const p = places_of(tif, problem);
        // A part of a cut-up strip has a count of libtiff's making.
        if (p && !p->as_the_file_says) {
            given = !p->cut_up && number < p->counts.size();
            if (given) file_count = p->counts[number];
            worked_out = p->cut_up || !(given && number < p->offsets.size() &&
                                        p->offsets[number] == TIFFGetStrileOffset(tif, number) &&
                                        file_count == count);
        }
    } catch (const std::bad_alloc&) {
        worked_out = given = false;
    }
    if (count >= rows) {
        if (worked_out) {
            chosen.reason = TiffBlockCount::Reason::worked_out;
            if (rows != 0) chosen.count = rows;
        }
        return chosen;
    }
    // libtiff's own working out falls short where the picture's rows do
    // not share out evenly among its strips (10 rows in strips of 4: 3
    // rows' bytes each); the file's count may hold them all the same.
    if (worked_out && given && file_count >= rows) {
        chosen.reason = TiffBlockCount::Reason::by_the_file;
        chosen.count = rows;
        return chosen;
    }
    chosen.reason = TiffBlockCount::Reason::short_of_rows;
    const std::string name = (TIFFIsTiled(tif) ? "tile " : "strip ") + std::to_string(number);
    const auto shown = static_cast<unsigned long long>(worked_out && given ? file_count : count);
    chosen.why = name + said(worked_out && !given ? " holds %llu bytes by the count libtiff works out for it, fewer "
                                                    "than the %llu of its rows"
                                                  : " holds %llu bytes, fewer than the %llu of its rows",
                             shown, static_cast<unsigned long long>(rows));
    return chosen;
}
