// zqpicture: the picture helper of zq. zq starts it at its first picture,
// with a control socket as standard input, and it ends when zq does (the
// socket's end). The image library is loaded once, here; each picture is
// read by a child forked for it, under bounds of memory and processor
// time set from what the picture declares, so that a file the library
// crashes on, spins on or spends gigabytes on ends that child alone.
// The conversation is described in pictures/shared/picture_helper_protocol.h.
#include <FreeImage.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pictures/shared/picture_helper_protocol.h"
#include "pictures/zqpicture/byte_pictures.h"
#include "pictures/zqpicture/picture_pixels.h"
#include "pictures/shared/tiff_messages.h"
#include "pictures/zqpicture/tiff_pixels.h"

namespace pp = picture_protocol;

// ---- refused allocations ----
//
// The memory bound is the address space's limit: past it an allocation
// fails, and the library either gives up or crashes. Either way zq must
// hear that the picture cost more than it declared rather than that the
// file is unreadable, so every allocation of the process comes through
// here and the first refusal is said at once on the request's socket.

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

int request_socket = -1;
volatile sig_atomic_t memory_said = 0;
// The memory bound zq asked for was cut by a lower limit zq was started
// with: a refusal then is zq's memory, not the picture's cost.
bool memory_cut = false;

void send_note(uint32_t tag) {
    if (request_socket < 0) return;
    pp::Note note{tag};
    send(request_socket, &note, sizeof note, MSG_NOSIGNAL);
}

void say_out_of_memory() {
    if (memory_said) return;
    memory_said = 1;
    send_note(memory_cut ? pp::kMemoryRefused : pp::kOutOfMemory);
}

void* refused_if_null(void* p, size_t n) {
    if (!p && n != 0) say_out_of_memory();
    return p;
}

// ---- large blocks in memory files ----
//
// In a child, every large block is a memory file of its own, mapped: the
// bitmap the library decodes into is then already in a file zq can map,
// and 24- or 32-bit colour goes to zq without a copy.
constexpr size_t kFileBlockLeast = size_t{1} << 20;
constexpr int kMostFileBlocks = 64;

struct FileBlock {
    void* base;
    size_t size;
    int fd;
};

bool file_blocks_on = false;
FileBlock file_blocks[kMostFileBlocks];
int file_block_count = 0;
std::atomic_flag file_blocks_lock = ATOMIC_FLAG_INIT;

class FileBlocksLock {
public:
    FileBlocksLock() {
        while (file_blocks_lock.test_and_set(std::memory_order_acquire)) {}
    }
    ~FileBlocksLock() { file_blocks_lock.clear(std::memory_order_release); }
};

// A new block of n bytes in a memory file; null when none can be had (no
// room in the table, a file-size limit): the heap serves it then.
void* file_block(size_t n) {
    if (!file_blocks_on || n < kFileBlockLeast) return nullptr;
    FileBlocksLock lock;
    if (file_block_count == kMostFileBlocks) return nullptr;
    int fd = memfd_create("zq picture", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return nullptr;
    void* p = ftruncate(fd, static_cast<off_t>(n)) == 0
                  ? mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                  : MAP_FAILED;
    if (p == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    file_blocks[file_block_count++] = FileBlock{p, n, fd};
    return p;
}

// The block that starts at p, taken out of the table (size 0: none).
FileBlock take_file_block(void* p) {
    FileBlocksLock lock;
    for (int i = 0; i < file_block_count; ++i)
        if (file_blocks[i].base == p) {
            FileBlock b = file_blocks[i];
            file_blocks[i] = file_blocks[--file_block_count];
            return b;
        }
    return FileBlock{nullptr, 0, -1};
}

// The block holding the n bytes at p, left in the table (size 0: none).
FileBlock file_block_holding(const void* p, size_t n) {
    FileBlocksLock lock;
    auto at = reinterpret_cast<uintptr_t>(p);
    for (int i = 0; i < file_block_count; ++i) {
        auto base = reinterpret_cast<uintptr_t>(file_blocks[i].base);
        if (at >= base && n <= file_blocks[i].size && at - base <= file_blocks[i].size - n) return file_blocks[i];
    }
    return FileBlock{nullptr, 0, -1};
}

// Block `b` resized to n bytes where it lies: its file grown or cut and
// its mapping moved by the kernel if need be, no byte copied, so that a
// growing block of a gigabyte never costs a second one beside it. Bytes
// past the old end read as zeros. Null when it cannot be.
void* resized_file_block(const FileBlock& b, size_t n) {
    if (n > b.size && ftruncate(b.fd, static_cast<off_t>(n)) != 0) return nullptr;
    void* q = mremap(b.base, b.size, n, MREMAP_MAYMOVE);
    if (q == MAP_FAILED) {
        if (n > b.size) ftruncate(b.fd, static_cast<off_t>(b.size));
        return nullptr;
    }
    if (n < b.size) ftruncate(b.fd, static_cast<off_t>(n));  // the pages past n go
    FileBlocksLock lock;
    for (int i = 0; i < file_block_count; ++i)
        if (file_blocks[i].base == b.base) file_blocks[i] = FileBlock{q, n, b.fd};
    return q;
}

}  // namespace

// No byte the file did not fill: a decoder that fills less of a buffer
// than it asked for (a short strip, rows a run-length code skips) must not
// show what that memory held before, which may be another picture's. Every
// allocation comes back cleared, and a block that grows is cleared past
// its old end.
extern "C" {
void* malloc(size_t n) {
    if (void* p = file_block(n)) return p;  // a new memory file reads as zeros
    return refused_if_null(__libc_calloc(1, n), n);
}
void* calloc(size_t k, size_t n) {
    if (n != 0 && k > SIZE_MAX / n) return refused_if_null(nullptr, SIZE_MAX);
    if (void* p = file_block(k * n)) return p;  // a new memory file reads as zeros
    return refused_if_null(__libc_calloc(k, n), k * n);
}
void free(void* p) {
    if (!p) return;
    FileBlock b = file_block_count > 0 ? take_file_block(p) : FileBlock{nullptr, 0, -1};
    if (b.size == 0) return __libc_free(p);
    munmap(b.base, b.size);
    close(b.fd);
}
void* realloc(void* p, size_t n) {
    FileBlock b = p && file_block_count > 0 ? file_block_holding(p, 1) : FileBlock{nullptr, 0, -1};
    if (b.base != p || b.size == 0) {
        if (!p || n < kFileBlockLeast || !file_blocks_on) {
            if (!p) return malloc(n);
            const size_t old = malloc_usable_size(p);
            void* q = refused_if_null(__libc_realloc(p, n), n);
            if (q && n > old) std::memset(static_cast<unsigned char*>(q) + old, 0, n - old);
            return q;
        }
        b = FileBlock{p, malloc_usable_size(p), -1};
    }
    if (n == 0) {
        free(p);
        return nullptr;
    }
    if (b.fd >= 0 && n >= kFileBlockLeast)
        if (void* q = resized_file_block(b, n)) return q;
    void* q = malloc(n);
    if (!q) return nullptr;
    std::memcpy(q, p, std::min(n, b.size));
    free(p);
    return q;
}
void* memalign(size_t a, size_t n) {
    void* p = refused_if_null(__libc_memalign(a, n), n);
    if (p) std::memset(p, 0, n);
    return p;
}
void* aligned_alloc(size_t a, size_t n) { return memalign(a, n); }
int posix_memalign(void** out, size_t a, size_t n) {
    if (a < sizeof(void*) || (a & (a - 1)) != 0) return EINVAL;
    void* p = memalign(a, n);
    if (!p && n != 0) return ENOMEM;
    *out = p;
    return 0;
}
}

namespace {

// ---- the child's bounds ----

// Before zq has set the bounds (while the library tells the format and
// reads a header alone): what no header needs.
constexpr uint64_t kFirstMemory = uint64_t{256} << 20;
constexpr unsigned kFirstSeconds = pp::kFirstSeconds;

// The address space the child had at its start: its bounds come on top.
uint64_t address_space_now() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long long pages = 0;
    int got = std::fscanf(f, "%llu", &pages);
    std::fclose(f);
    return got == 1 ? pages * static_cast<uint64_t>(sysconf(_SC_PAGE_SIZE)) : 0;
}

uint64_t start_space = 0;

// Sets the soft limit (and, with `fixed`, the hard one) of `resource`,
// never above a hard limit zq was started with.
void bound(int resource, rlim_t value, bool fixed) {
    rlimit r{};
    getrlimit(resource, &r);
    const bool cut = r.rlim_max != RLIM_INFINITY && r.rlim_max < value;
    if (cut) value = r.rlim_max;
    if (resource == RLIMIT_AS) memory_cut = cut;
    r.rlim_cur = value;
    if (fixed) r.rlim_max = value;
    setrlimit(resource, &r);
}

unsigned seconds_used() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<unsigned>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1;
}

// Memory of `extra` bytes past the start, processor time of `seconds` more;
// past the time SIGXCPU comes, and SIGKILL a few seconds later should the
// library be deaf to it. No wall-clock bound: a child on a busy machine
// decodes however slowly it is let to, and one that is stopped, or blocked
// without spending time, is ended by zq (pictures/picture_helper.h).
void set_bounds(uint64_t extra, unsigned seconds, bool fixed) {
    if (start_space != 0 && extra < RLIM_INFINITY - start_space) bound(RLIMIT_AS, start_space + extra, fixed);
    rlim_t cpu = seconds_used() + seconds;
    rlimit r{};
    getrlimit(RLIMIT_CPU, &r);
    if (r.rlim_max == RLIM_INFINITY || r.rlim_max > cpu + 5) {
        r.rlim_cur = cpu;
        r.rlim_max = fixed ? cpu + 5 : r.rlim_max;
        setrlimit(RLIMIT_CPU, &r);
    }
}

void out_of_time(int) {
    send_note(pp::kOutOfTime);
    _exit(1);
}

// ---- libtiff's messages ----
//
// Warnings never fail a read; the first error explains a failed one and
// goes to zq with the failure: the child's whole work runs under a capture
// of libtiff's messages (pictures/shared/tiff_messages.h), the process's one handler.
TiffMessageCapture* tiff_messages = nullptr;

// The reason a read of the helper's own gave (pictures/zqpicture/tiff_pixels.h,
// pictures/zqpicture/byte_pictures.h).
std::string own_reason;

// The picture's name, for the reasons said to zq.
std::string picture_name;

// ---- the picture file ----

unsigned DLL_CALLCONV stream_read(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    return static_cast<unsigned>(std::fread(buffer, size, count, static_cast<FILE*>(handle)));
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

// ---- messages ----

bool send_message(const void* head, size_t n, const std::string& tail = std::string(), int fd = -1) {
    char buffer[pp::kMaxMessage];
    size_t tail_n = std::min(tail.size(), sizeof buffer - n);
    std::memcpy(buffer, head, n);
    std::memcpy(buffer + n, tail.data(), tail_n);
    iovec io{buffer, n + tail_n};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (fd >= 0) {
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    ssize_t r;
    while ((r = sendmsg(request_socket, &m, MSG_NOSIGNAL)) < 0 && errno == EINTR) {}
    return r == static_cast<ssize_t>(n + tail_n);
}

// The next message from zq, its tag; 0 when zq has gone.
uint32_t receive(void* into, size_t n) {
    ssize_t r;
    while ((r = recv(request_socket, into, n, 0)) < 0 && errno == EINTR) {}
    uint32_t tag = 0;
    if (r >= static_cast<ssize_t>(sizeof tag)) std::memcpy(&tag, into, sizeof tag);
    return tag;
}

// ---- the child's work ----

void answer_header(FREE_IMAGE_FORMAT fif, FILE* f) {
    pp::HeaderFacts facts{};
    facts.tag = pp::kHeaderFacts;
    std::rewind(f);
    if (FIBITMAP* h = FreeImage_LoadFromHandle(fif, &stream_io, f, FIF_LOAD_NOPIXELS)) {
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

// The pixels in a memory file zq maps, written by `fill`; sealed, so that
// no one can shrink it under zq's mapping. -1 when no memory file can be
// made that large (a file-size limit counts for memory files too).
template <typename Fill>
int pixels_in_memory_file(const PixelLayout& layout, Fill fill, bool& converted) {
    size_t bytes = size_t{layout.pitch} * layout.height;
    int fd = memfd_create("zq picture", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        close(fd);
        return -1;
    }
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (p == MAP_FAILED) {
        if (errno == ENOMEM) say_out_of_memory();
        close(fd);
        return -1;
    }
    converted = fill(static_cast<unsigned char*>(p));
    munmap(p, bytes);
    fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return fd;
}

// Where no memory file can be had, the pixels follow the Pixels message
// as datagrams of at most kChunk bytes, row after row, into a buffer of
// zq's. 0 when they went, -1 when they could not be sent, 1 when `fill`
// failed.
constexpr size_t kChunk = 65536;

template <typename Fill>
int stream_pixels(const PixelLayout& layout, Fill fill) {
    size_t bytes = size_t{layout.pitch} * layout.height;
    unsigned char* all = static_cast<unsigned char*>(std::malloc(bytes));
    if (!all) return -1;
    if (!fill(all)) {
        std::free(all);
        return 1;
    }
    pp::Pixels head{pp::kPixels, layout.width, layout.height, layout.bytes_per_pixel, layout.pitch, 0};
    bool ok = send_message(&head, sizeof head);
    for (size_t at = 0; ok && at < bytes; at += kChunk) {
        size_t n = std::min(kChunk, bytes - at);
        ssize_t r;
        while ((r = send(request_socket, all + at, n, MSG_NOSIGNAL)) < 0 && errno == EINTR) {}
        ok = r == static_cast<ssize_t>(n);
    }
    std::free(all);
    return ok ? 0 : -1;
}

// The first message of the image library's own readers.
std::string library_message;

void keep_library_message(FREE_IMAGE_FORMAT fif, const char* message) {
    if (!library_message.empty() || !message) return;
    const char* format = fif == FIF_UNKNOWN ? nullptr : FreeImage_GetFormatFromFIF(fif);
    library_message = format ? std::string(format) + ": " + message : message;
}

// A picture not read: zq hears the name and why, never nothing.
[[noreturn]] void fail(const std::string& why = std::string()) {
    const std::string tiff_error = tiff_messages ? tiff_messages->first_error() : std::string();
    std::string reason = !why.empty()                ? why
                         : !own_reason.empty()      ? own_reason
                         : !tiff_error.empty()      ? tiff_error
                         : !library_message.empty() ? library_message
                                                    : "the image library cannot read it (damaged, or a form it does not read)";
    pp::Failed failed{pp::kFailed};
    send_message(&failed, sizeof failed, picture_name + ": " + reason);
    _exit(1);
}

// The pixels to zq, `fill` writing them in `layout`: in a memory file, or
// where none can be had over the socket.
template <typename Fill>
[[noreturn]] void send_pixels(const PixelLayout& layout, Fill fill) {
    bool converted = false;
    int fd = pixels_in_memory_file(layout, fill, converted);
    if (fd >= 0) {
        if (!converted) fail();
        pp::Pixels head{pp::kPixels, layout.width, layout.height, layout.bytes_per_pixel, layout.pitch, 0};
        _exit(send_message(&head, sizeof head, std::string(), fd) ? 0 : 1);
    }
    if (memory_said) _exit(1);
    int streamed = stream_pixels(layout, fill);
    if (streamed > 0) fail();
    _exit(streamed == 0 ? 0 : 1);
}

// The strip copy of a tiled picture the library reads (tiles_as_strips):
// in the child's memory, within its bound, and released as soon as the
// library has read it.
BytesInMemory strip_copy;

// A copy of a memory file of its own is released as it is read: the
// library reads the header and the directory (after the strips), then the
// strips in turn, so each read among strips that lie in that order
// (BytesInMemory::blocks_end) gives back the whole pages before it, file
// and address space alike, and a copy that coding could not shrink never
// lies whole beside the whole bitmap. A read of what was given back fails
// (the picture is then refused), never reads as zeros.
struct CopyStream {
    unsigned char* base;
    size_t mapped;      // the block's mapping
    size_t size;        // the copy's bytes
    size_t blocks_end;  // where its strips end
    size_t at = 0;
    size_t released = 0;  // the pages below, given back
    int fd;
};

ssize_t copy_read(void* cookie, char* to, size_t n) {
    auto& c = *static_cast<CopyStream*>(cookie);
    if (c.at < c.released) {
        errno = EIO;
        return -1;
    }
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGE_SIZE));
    const size_t below = c.at / page * page;
    if (c.at + n <= c.blocks_end && below > c.released) {  // a read among the strips alone
        fallocate(c.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(c.released),
                  static_cast<off_t>(below - c.released));
        munmap(c.base + c.released, below - c.released);
        c.released = below;
    }
    const size_t k = c.at < c.size ? std::min(n, c.size - c.at) : 0;
    std::memcpy(to, c.base + c.at, k);
    c.at += k;
    return static_cast<ssize_t>(k);
}

int copy_seek(void* cookie, off64_t* offset, int whence) {
    auto& c = *static_cast<CopyStream*>(cookie);
    const off64_t base = whence == SEEK_CUR ? static_cast<off64_t>(c.at)
                         : whence == SEEK_END ? static_cast<off64_t>(c.size) : 0;
    if (*offset < -base) {
        errno = EINVAL;
        return -1;
    }
    c.at = static_cast<size_t>(base + *offset);
    *offset = static_cast<off64_t>(c.at);
    return 0;
}

int copy_close(void* cookie) {
    auto* c = static_cast<CopyStream*>(cookie);
    munmap(c->base + c->released, c->mapped - c->released);
    close(c->fd);
    delete c;
    return 0;
}

// A stream over the strip copy: one that gives it back as it is read when
// it lies in a memory file of its own (taken out of the allocator's
// table, its pages go by the stream alone), else one over its bytes, given
// back once the library has read them.
FILE* strip_copy_stream() {
    FileBlock b = take_file_block(strip_copy.data);
    if (b.size == 0) return fmemopen(strip_copy.data, strip_copy.size, "rb");
    auto* c = new CopyStream{static_cast<unsigned char*>(b.base), b.size, strip_copy.size, strip_copy.blocks_end,
                             0, 0, b.fd};
    strip_copy.data = nullptr;  // the stream's now
    strip_copy.release();
    FILE* f = fopencookie(c, "rb", cookie_io_functions_t{copy_read, nullptr, copy_seek, copy_close});
    if (!f) copy_close(c);
    return f;
}

// A TIFF of a layout the library loses the values of is read through
// libtiff here (pictures/zqpicture/tiff_pixels.h), under the same bounds; one no
// reader gives the values of is refused with the reason. The library
// shows a strip or tile that ends early as if it were whole: before it
// reads a TIFF, each is decoded here, checked; a tiled one it reads is
// handed to it as a copy in strips. Returns, when the library is to read
// the picture, the file it reads: `f` or a stream over the copy.
FILE* decode_tiff(FILE* f, const std::string& name) {
    // libtiff reads the header where the descriptor stands. Without a
    // descriptor for it (a tight ulimit -n) the blocks could not be checked:
    // the picture is refused with the limit as its reason, not left to the
    // library unchecked.
    int fd = dup(fileno(f));
    if (fd < 0) fail(std::strerror(errno));
    if (lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return f;
    }
    // "m": read, not mapped, so that the file's bytes cost no address space
    // beside the strip they are read into.
    TIFF* tif = TIFFFdOpen(fd, name.c_str(), "rm");
    if (!tif) {
        close(fd);
        if (tiff_messages) tiff_messages->clear();  // the library's own reading says why it fails
        library_message.clear();
        return f;
    }
    TiffSamples samples;
    std::string why;
    switch (tiff_reader(tif, samples, why)) {
    case PictureReader::library: {
        if (!TIFFIsTiled(tif)) {
            if (!check_tiff_blocks(tif, why)) fail(why);
            TIFFClose(tif);
            return f;
        }
        if (!tiles_as_strips(tif, strip_copy, why)) fail(why);
        TIFFClose(tif);
        std::fclose(f);
        FILE* strips = strip_copy_stream();
        if (!strips) fail(std::strerror(errno));
        return strips;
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
    if (fif == FIF_TIFF) f = decode_tiff(f, name);
    decode_bytes(fif, f);
    const int grey_key = fif == FIF_PNG ? png_grey_key(f) : -1;
    std::rewind(f);
    FIBITMAP* dib = FreeImage_LoadFromHandle(fif, &stream_io, f, 0);
    std::fclose(f);
    strip_copy.release();  // read: not held while the pixels are copied out
    if (!dib) fail();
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
        if (b.size != 0 && first - static_cast<unsigned char*>(b.base) <= UINT32_MAX) {
            auto offset = static_cast<uint32_t>(first - static_cast<unsigned char*>(b.base));
            munmap(b.base, b.size);  // no writable mapping may stay for the seal
            fcntl(b.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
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

[[noreturn]] void serve_picture(pid_t server, int socket, int file, const std::string& name) {
    // The child ends with the helper, which ends with zq.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != server) _exit(1);
    close(0);
    request_socket = socket;
    picture_name = name;
    TiffMessageCapture messages(picture_name.c_str());
    tiff_messages = &messages;
    signal(SIGXCPU, out_of_time);
    // A file-size limit counts for the memory file too: past it the pixels
    // go over the socket instead (stream_pixels), not the child's end.
    signal(SIGXFSZ, SIG_IGN);
    bound(RLIMIT_FSIZE, RLIM_INFINITY, false);
    start_space = address_space_now();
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

// ---- the helper ----

// Children are reaped as they end, so that their processor time counts as
// the helper's children's (and zq's, once the helper is reaped).
void reap(int) {
    int saved = errno;
    while (waitpid(-1, nullptr, WNOHANG) > 0) {}
    errno = saved;
}

// The next request: its socket and file; false when zq has gone.
bool next_request(int& socket, int& file, std::string& name) {
    char buffer[pp::kMaxMessage];
    iovec io{buffer, sizeof buffer};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
    for (;;) {
        msghdr m{};
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        ssize_t r = recvmsg(0, &m, MSG_CMSG_CLOEXEC);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        int fds[2] = {-1, -1};
        size_t got = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            size_t k = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < k; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                if (got < 2)
                    fds[got++] = fd;
                else
                    close(fd);
            }
        }
        if (got == 2 && static_cast<size_t>(r) >= sizeof(pp::Request)) {
            socket = fds[0];
            file = fds[1];
            name.assign(buffer + sizeof(pp::Request), static_cast<size_t>(r) - sizeof(pp::Request));
            return true;
        }
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
}

}  // namespace

int main() {
    // A crash on a bad file is expected now and then: no core file for it.
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // The helper ends with zq, by its socket: the terminal's signals are
    // zq's to act on.
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    struct sigaction reaper{};
    reaper.sa_handler = reap;
    reaper.sa_flags = SA_NOCLDSTOP;
    sigaction(SIGCHLD, &reaper, nullptr);
    FreeImage_Initialise(FALSE);
    FreeImage_SetOutputMessage(keep_library_message);
    set_tiff_message_handlers();
    const pid_t self = getpid();
    int socket = -1, file = -1;
    std::string name;
    while (next_request(socket, file, name)) {
        pid_t child = fork();
        if (child == 0) serve_picture(self, socket, file, name);
        int error = errno;
        request_socket = socket;
        if (child < 0) {  // no child can be made: zq hears why, in its stead
            pp::NotMade no{pp::kNotMade};
            send_message(&no, sizeof no, std::strerror(error));
        } else {  // zq watches the child run while it waits
            pp::Child made{pp::kChild, child};
            send_message(&made, sizeof made);
        }
        request_socket = -1;
        close(socket);
        close(file);
    }
    // zq has gone: the children go with the helper (their parent-death
    // signal).
    _exit(0);
}
