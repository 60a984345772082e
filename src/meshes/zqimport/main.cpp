// zqimport FILE: the helper process of zq's model import. Reads the model
// file through Assimp with the flags of zq's importers and writes the scene
// as a stream on stdout (meshes/model_stream.h); zq runs it for every
// import, so that a file the library crashes on ends this process only.
//
// The read runs under bounds of memory and processor time set from the
// bytes of the files it reads (the model, and each file it names that is
// opened, once: helper_bounds/child_bounds.h), far above what a real model
// of that size costs, so that a small file that declares or repeats far
// more than it holds ends this process, not zq's patience. A read that
// spends either says so on stderr, naming the file, and ends with the
// status that tells zq (model_stream_format::kSpent...).
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "helper_bounds/child_bounds.h"
#include "helper_bounds/child_memory.h"
#include "meshes/model_holder.h"
#include "meshes/model_stream.h"
#include "meshes/zqimport/model_files.h"

namespace {

// The bounds for files of `bytes` bytes in all: memory of 256 MB and 64
// bytes for each byte past the address space the helper starts with, and
// processor time of 2 seconds and a second for every 256 KB. A model of a
// few megabytes costs a tenth of a second and a few dozen megabytes.
constexpr uint64_t kMemoryMargin = uint64_t{256} << 20;
constexpr uint64_t kMemoryPerByte = 64;
constexpr uint64_t kBaseSeconds = 2;
constexpr uint64_t kBytesPerSecond = uint64_t{256} << 10;
constexpr uint64_t kMostSeconds = 86400;

const char* model_path = "";
uint64_t model_bytes = 0;  // the model's own
uint64_t named_bytes = 0;  // the files it names that were opened, each once

// What is said on stderr when a bound is spent, made whenever the bounds
// change: the handler and the allocator's hook must not allocate.
uint64_t memory_bound = 0;  // the memory the read may take, as last set
char time_reason[6144];
char memory_reason[6144];
size_t time_reason_size = 0;
size_t memory_reason_size = 0;

void say(const char* reason, size_t size) {
    size_t at = 0;
    while (at < size) {
        ssize_t n = write(2, reason + at, size - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
}

// The files the bounds are set from, as the reasons name them.
void describe_files(char* out, size_t size) {
    if (named_bytes > 0)
        std::snprintf(out, size, "a model of %llu bytes and %llu bytes of files it names",
                      static_cast<unsigned long long>(model_bytes), static_cast<unsigned long long>(named_bytes));
    else
        std::snprintf(out, size, "a model of %llu bytes", static_cast<unsigned long long>(model_bytes));
}

// Bounds the read by the bytes counted so far, and the reasons that name them.
void bound_the_read() {
    const uint64_t bytes = model_bytes + named_bytes;
    const uint64_t memory = kMemoryMargin + (bytes < UINT64_MAX / 2 / kMemoryPerByte ? bytes * kMemoryPerByte : UINT64_MAX / 2);
    const uint64_t seconds = std::min(kBaseSeconds + bytes / kBytesPerSecond, kMostSeconds);
    helper_bounds::set_bounds_from_start(memory, static_cast<unsigned>(seconds));
    memory_bound = memory;
    char files[128];
    describe_files(files, sizeof files);
    int n = std::snprintf(time_reason, sizeof time_reason,
                          "%s: reading it took more than the %llu seconds of processor time %s may take\n",
                          model_path, static_cast<unsigned long long>(seconds), files);
    time_reason_size = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof time_reason - 1);
    n = std::snprintf(memory_reason, sizeof memory_reason, "%s: reading it took more than the %llu MB of memory %s may take\n",
                      model_path, static_cast<unsigned long long>(memory >> 20), files);
    memory_reason_size = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof memory_reason - 1);
}

void out_of_time(int) {
    say(time_reason, time_reason_size);
    _exit(model_stream_format::kSpentTime);
}

// The helper ends when zq does, however zq ends (killed included), stopped
// or not: the kernel kills it as the zq thread that started it ends
// (main). That thread waits for it and reaps it before going on
// (meshes/model_stream.cpp), so it never ends first while zq goes on.
// Should zq have ended before that was asked, the reader of the pipe is
// gone: zq is the only reader of its output, so there is no one to work
// for. A pipe whose reader is gone reports POLLERR whatever events are
// asked for. When the system refuses the watching thread (a thread
// limit), the helper still imports: it then ends at its first write to
// the gone reader instead.
void end_with_the_reader() {
    try {
        std::thread([] {
            pollfd p{1, 0, 0};
            int n;
            while ((n = poll(&p, 1, -1)) < 0 && errno == EINTR) {}
            if (n > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) _exit(1);
            // Anything else (an output that is no pipe): nothing to watch.
        }).detach();
    } catch (const std::system_error&) {
    }
}

}  // namespace

// An allocation refused under the memory bound: the read spent it. Under a
// lower limit zq itself was started with, it is zq's memory that ran out.
void helper_bounds::memory_refused() {
    if (helper_bounds::memory_cut) {
        static const char cut[] = ": the import helper ran out of the memory zq may use (a limit zq was started with)\n";
        say(model_path, std::strlen(model_path));
        say(cut, sizeof cut - 1);
        _exit(model_stream_format::kSpentZqMemory);
    }
    say(memory_reason, memory_reason_size);
    _exit(model_stream_format::kSpentMemory);
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    model_path = argv[1];
    // A crash on a bad file is expected now and then: no core file for it.
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // A stopped helper runs no thread that could watch the pipe: SIGKILL
    // ends it all the same.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    end_with_the_reader();
    Assimp::Importer importer;
    bool reading = false;
    auto* files = new ModelFiles(importer, [&](uint64_t size) {
        if (!reading) return;  // the model's own, counted below
        named_bytes += size;
        bound_the_read();
    });
    importer.SetIOHandler(files);
    files->count_model(model_path);
    model_bytes = files->bytes();
    reading = true;
    signal(SIGXCPU, out_of_time);
    helper_bounds::mark_start_space();
    bound_the_read();
    const aiScene* scene = importer.ReadFile(model_path, ModelHolder::kImportFlags);
    // The scene as zq will hold it, each mesh copied for every reference
    // of the node tree, is bounded by the memory the read was: a few
    // meshes named by many nodes are small here and large there.
    uint64_t references = 0;
    const uint64_t expanded = expanded_model_bytes(scene, &references);
    if (expanded > memory_bound) {
        char files[128];
        describe_files(files, sizeof files);
        std::fprintf(stderr, "%s: its %llu references to meshes come to %llu bytes, more than the %llu MB of memory %s may take\n",
                     model_path, static_cast<unsigned long long>(references),
                     static_cast<unsigned long long>(expanded), static_cast<unsigned long long>(memory_bound >> 20),
                     files);
        return model_stream_format::kSpentMemory;
    }
    std::string out = encode_model_stream(scene, scene ? std::string() : std::string(importer.GetErrorString()));
    const char* p = out.data();
    size_t left = out.size();
    while (left > 0) {
        ssize_t n = write(1, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 1;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
}
