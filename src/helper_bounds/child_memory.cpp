#include "helper_bounds/child_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

// The memory bound is the address space's limit: past it an allocation
// fails, and the library either gives up or crashes. Either way zq must
// hear that the file cost more than its bounds allow rather than that it
// is unreadable, so every allocation of the process comes through here and
// a refusal is told to the program at once (on a picture's request
// socket; by the import helper's end).

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace helper_bounds {

bool file_blocks_on = false;

namespace {

void* refused_if_null(void* p, size_t n) {
    if (!p && n != 0) memory_refused();
    return p;
}

constexpr int kMostFileBlocks = 64;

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

FileBlock file_block_holding(const void* p, size_t n) {
    FileBlocksLock lock;
    auto at = reinterpret_cast<uintptr_t>(p);
    for (int i = 0; i < file_block_count; ++i) {
        auto base = reinterpret_cast<uintptr_t>(file_blocks[i].base);
        if (at >= base && n <= file_blocks[i].size && at - base <= file_blocks[i].size - n) return file_blocks[i];
    }
    return FileBlock{nullptr, 0, -1};
}

}  // namespace helper_bounds

using namespace helper_bounds;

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
