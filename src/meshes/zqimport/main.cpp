// zqimport FILE: the helper process of zq's model import. Reads the model
// file through Assimp with the flags of zq's importers and writes the scene
// as a stream on stdout (meshes/model_stream.h); zq runs it for every
// import, so that a file the library crashes on ends this process only.
//
// The read runs under bounds of memory and processor time set from what
// the files it reads hold (the model, and each file it names that is
// opened, once: meshes/zqimport/model_counts.h), far above what the
// library spends on a sound model of that much, so that a small file that
// declares or repeats far more than it holds ends this process, not zq's
// patience. A read that spends either says so on stderr, naming the file
// and what was counted, and ends with the status that tells zq
// (model_stream_format::kSpent...).
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "core/memory_figures.h"
#include "helper_bounds/child_bounds.h"
#include "helper_bounds/child_memory.h"
#include "meshes/model_holder.h"
#include "meshes/model_stream.h"
#include "meshes/zqimport/model_files.h"

namespace {

const char* model_path = "";
const ModelFiles* model_files = nullptr;
// The most any model may take or come to: half of the machine's memory,
// as for a picture.
uint64_t most_memory = UINT64_MAX;

// What is said on stderr when a bound is spent, made whenever the bounds
// change: the handler and the allocator's hook must not allocate.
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

// Bounds the read by what was counted so far, and the reasons that name it.
void bound_the_read() {
    const ReadBounds b = read_bounds(model_files->files(), most_memory);
    helper_bounds::set_bounds_from_start(b.memory, static_cast<unsigned>(b.seconds));
    const std::string files = describe_counts(model_files->files());
    int n = std::snprintf(time_reason, sizeof time_reason,
                          "%s: reading it took more than the %llu seconds of processor time %s may take\n",
                          model_path, static_cast<unsigned long long>(b.seconds), files.c_str());
    time_reason_size = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof time_reason - 1);
    n = std::snprintf(memory_reason, sizeof memory_reason, "%s: reading it took more than the %llu MB of memory %s may take\n",
                      model_path, static_cast<unsigned long long>(b.memory >> 20), files.c_str());
    memory_reason_size = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof memory_reason - 1);
    if (time_reason_size == sizeof time_reason - 1) time_reason[time_reason_size - 1] = '\n';
    if (memory_reason_size == sizeof memory_reason - 1) memory_reason[memory_reason_size - 1] = '\n';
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
    // A stopped helper runs no thread that could watch the pipe: SIGKILL,
    // which zq asks for as its death signal before this program starts
    // (core/child_process.h), ends it all the same.
    end_with_the_reader();
    most_memory = half_the_machine_memory();
    Assimp::Importer importer;
    bool reading = false;
    auto* files = new ModelFiles(importer, [&] {
        if (reading) bound_the_read();  // the model's own counts are bounded below
    });
    importer.SetIOHandler(files);
    model_files = files;
    files->count_model(model_path);
    reading = true;
    helper_bounds::on_time_spent(out_of_time);
    helper_bounds::mark_start_space();
    bound_the_read();
    const aiScene* scene = importer.ReadFile(model_path, ModelHolder::kImportFlags);
    // The scene as zq will hold it, each mesh copied for every reference
    // of the node tree: a few meshes named by many nodes are small here and
    // large there. That is the size the scene declares, held, as a
    // picture's, to half of the machine's memory.
    uint64_t references = 0;
    const uint64_t expanded = expanded_model_bytes(scene, &references);
    if (expanded > most_memory) {
        std::fprintf(stderr,
                     "%s: its %llu references to meshes come to %llu bytes, more than the %llu MB of memory, half of "
                     "the machine's, that a model may come to (%s)\n",
                     model_path, static_cast<unsigned long long>(references), static_cast<unsigned long long>(expanded),
                     static_cast<unsigned long long>(most_memory >> 20), describe_counts(files->files()).c_str());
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
