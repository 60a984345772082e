#include "meshes/model_stream.h"

#include "core/child_process.h"
#include "core/companion_path.h"
#include "core/helper_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace {

class Reader {
public:
    Reader(const unsigned char* data, size_t size) : p_(data), end_(data + size) {}
    size_t left() const { return static_cast<size_t>(end_ - p_); }
    bool bytes(void* out, size_t n) {
        if (n == 0) return true;  // `out` may be an empty vector's null data
        if (n > left()) return false;
        std::memcpy(out, p_, n);
        p_ += n;
        return true;
    }
    bool u32(uint32_t& v) { return bytes(&v, 4); }
    // A count of items of `each` bytes that the rest of the stream can hold.
    bool count(uint32_t& n, size_t each) { return u32(n) && n <= left() / each; }
    bool floats(std::vector<float>& v, size_t n) {
        v.resize(n);
        return bytes(v.data(), 4 * n);
    }
    bool words(std::vector<uint32_t>& v, size_t n) {
        v.resize(n);
        return bytes(v.data(), 4 * n);
    }

private:
    const unsigned char* p_;
    const unsigned char* end_;
};

// Where the helper is: beside the running program (core/companion_path.h).
// A file of that name there is the helper meant even when it cannot be
// run: that is reported, not papered over by running another copy.
std::string helper_path() { return companion_path("zqimport"); }

enum class HelperRun { done, crashed, spent, stopped, not_started };

// The helper could not be started: its path and the reason on stderr.
HelperRun not_started(const std::string& helper, int error) {
    std::fprintf(stderr, "%s: %s\n", helper.c_str(), std::strerror(error));
    return HelperRun::not_started;
}

// How a helper that did not end with status 0 ended, said on stderr with
// the file's name: `crashed`, or `spent` when it ended for a bound its read
// spent (it said which itself).
HelperRun ended_without_answer(const std::string& path, int status) {
    if (WIFEXITED(status)) {
        switch (WEXITSTATUS(status)) {
        case model_stream_format::kSpentTime:
        case model_stream_format::kSpentMemory: return HelperRun::spent;
        case model_stream_format::kSpentZqMemory: return HelperRun::crashed;
        default:
            std::fprintf(stderr, "%s: the import helper ended without an answer (exit status %d)\n", path.c_str(),
                         WEXITSTATUS(status));
            return HelperRun::crashed;
        }
    }
    const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    const char* what = signal ? sigdescr_np(signal) : nullptr;
    std::fprintf(stderr, "%s: the import library crashed reading it (signal %d, %s)\n", path.c_str(), signal,
                 what ? what : "unknown");
    return HelperRun::crashed;
}

// Runs `helper` on the file; its whole output in `out`. A failed exec (no
// such file, no permission, not an executable format) is the start's
// error, so every way of not starting comes back as `not_started`. The output is waited for as long as the helper
// runs at all; one that neither runs nor writes for the quiet time is
// killed (`stopped`). The helper is started from the calling thread,
// which the kernel takes for the parent whose end kills it
// (core/lasting_spawn.h): this thread waits for it and reaps it before
// returning, so it never ends before the helper does while zq goes on.
HelperRun run_helper(const std::string& helper, const std::string& path, std::string& out) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return not_started(helper, errno);
    char* argv[] = {const_cast<char*>(helper.c_str()), const_cast<char*>(path.c_str()), nullptr};
    ChildProgram program;
    program.path = helper.c_str();
    program.argv = argv;
    program.stdio[0] = ChildProgram::kNull;
    program.stdio[1] = fds[1];
    program.death_signal = true;
    pid_t pid = 0;
    const int spawned = start_child_program(program, &pid);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return not_started(helper, spawned);
    }
    char chunk[65536];
    bool quiet = false;
    try {
        for (;;) {
            if (!ready_while_at_work(fds[0], POLLIN, pid, 0)) {
                quiet = true;
                break;
            }
            ssize_t got = read(fds[0], chunk, sizeof chunk);
            if (got > 0) {
                out.append(chunk, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        // No memory for the answer: the caller reports that, once the
        // helper, which no one will read, is ended and reaped.
        close(fds[0]);
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        throw;
    }
    close(fds[0]);
    if (quiet) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return HelperRun::crashed;
    if (quiet) {
        std::fprintf(stderr, "%s: the import helper did no work and gave no answer for %d seconds: ended\n",
                     path.c_str(), static_cast<int>(kQuietMs / 1000));
        return HelperRun::stopped;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return HelperRun::done;
    return ended_without_answer(path, status);
}

// The status and scene of a stream, as far as it holds together: a
// stream refused part way leaves what was decoded before the fault.
ModelImportResult decode_stream(const unsigned char* data, size_t size, ImportedScene& scene) {
    Reader in(data, size);
    char magic[4];
    unsigned char status = 0;
    if (!in.bytes(magic, 4) || std::memcmp(magic, model_stream_format::kMagic, 4) != 0 || !in.bytes(&status, 1)) return ModelImportResult::failed;
    ModelImportResult result = ModelImportResult::failed;
    if (status == model_stream_format::kUnreadable) {
        uint32_t length = 0;
        if (!in.count(length, 1)) return ModelImportResult::failed;
        scene.reason.resize(length);
        if (!in.bytes(scene.reason.data(), length)) return ModelImportResult::failed;
        result = ModelImportResult::unreadable;
    } else if (status == model_stream_format::kEmpty) {
        result = ModelImportResult::empty;
    } else if (status == model_stream_format::kScene) {
        uint32_t count = 0;
        if (!in.count(count, 44)) return ModelImportResult::failed;
        scene.materials.resize(count);
        for (ImportedMaterial& m : scene.materials) {
            float f[10];
            uint32_t slots = 0;
            if (!in.bytes(f, sizeof f) || !in.count(slots, 4)) return ModelImportResult::failed;
            std::memcpy(m.colours.diffuse, f, 12);
            std::memcpy(m.colours.specular, f + 3, 12);
            std::memcpy(m.colours.ambient, f + 6, 12);
            m.colours.shininess = f[9];
            m.diffuse.resize(slots);
            for (std::string& t : m.diffuse) {
                uint32_t length = 0;
                if (!in.count(length, 1)) return ModelImportResult::failed;
                t.resize(length);
                if (!in.bytes(t.data(), length)) return ModelImportResult::failed;
            }
        }
        if (!in.count(count, 13)) return ModelImportResult::failed;
        scene.meshes.resize(count);
        for (ImportedMesh& mesh : scene.meshes) {
            uint32_t vertices = 0, triangles = 0;
            unsigned char flags = 0;
            if (!in.u32(mesh.material) || !in.count(vertices, 12) || !in.bytes(&flags, 1) || flags > 3 ||
                !in.floats(mesh.positions, 3 * size_t{vertices}) ||
                ((flags & 1) && !in.floats(mesh.normals, 3 * size_t{vertices})) ||
                ((flags & 2) && !in.floats(mesh.uv, 2 * size_t{vertices})) || !in.count(triangles, 12) ||
                !in.words(mesh.triangles, 3 * size_t{triangles}))
                return ModelImportResult::failed;
            for (uint32_t i : mesh.triangles)
                if (i >= vertices) return ModelImportResult::failed;
        }
        if (!in.count(count, 4) || !in.words(scene.references, count)) return ModelImportResult::failed;
        for (uint32_t r : scene.references)
            if (r >= scene.meshes.size()) return ModelImportResult::failed;
        result = ModelImportResult::scene;
    }
    char end[4];
    if (result == ModelImportResult::failed || !in.bytes(end, 4) || std::memcmp(end, model_stream_format::kEnd, 4) != 0 || in.left() != 0)
        return ModelImportResult::failed;
    return result;
}

}  // namespace

ModelImportResult decode_model_stream(const unsigned char* data, size_t size, ImportedScene& scene) {
    scene = ImportedScene{};
    const ModelImportResult result = decode_stream(data, size, scene);
    // A refused stream gives no scene at all: no mesh, material or reason
    // of the part that was read before the fault.
    if (result == ModelImportResult::failed) scene = ImportedScene{};
    return result;
}

ModelImportResult import_model_file(const std::string& path, ImportedScene& scene, std::string* helper) {
    scene = ImportedScene{};
    std::string out, program = helper_path();
    switch (run_helper(program, path, out)) {
    case HelperRun::done: break;
    case HelperRun::crashed: return ModelImportResult::failed;
    case HelperRun::spent: return ModelImportResult::too_costly;
    case HelperRun::stopped: return ModelImportResult::stopped;
    case HelperRun::not_started:
        if (helper) *helper = program;
        return ModelImportResult::not_started;
    }
    ModelImportResult result =
        decode_model_stream(reinterpret_cast<const unsigned char*>(out.data()), out.size(), scene);
    if (result == ModelImportResult::unreadable) {
        // The library's reason, on one line.
        std::string reason = scene.reason.empty() ? "the import library read no model from it" : scene.reason;
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
        for (char& c : reason)
            if (c == '\n') c = ' ';
        std::fprintf(stderr, "%s: %s\n", path.c_str(), reason.c_str());
    } else if (result == ModelImportResult::failed) {
        std::fprintf(stderr, "%s: the import helper's answer was cut short or broken\n", path.c_str());
    }
    return result;
}

int model_import_error(ModelImportResult result) {
    switch (result) {
    case ModelImportResult::scene:
    case ModelImportResult::empty: return 0;
    case ModelImportResult::unreadable:
    case ModelImportResult::failed: return 164;
    case ModelImportResult::too_costly: return 456;
    case ModelImportResult::stopped: return 457;
    case ModelImportResult::not_started: return 448;
    }
    return 164;
}

ModelBounds imported_bounds(const ImportedScene& scene) {
    const float inf = std::numeric_limits<float>::infinity();
    ModelBounds b{{inf, inf, inf}, {-inf, -inf, -inf}};
    std::vector<bool> done(scene.meshes.size(), false);
    for (uint32_t r : scene.references) {
        if (done[r]) continue;
        done[r] = true;
        const std::vector<float>& p = scene.meshes[r].positions;
        for (size_t v = 0; v + 2 < p.size(); v += 3)
            for (int k = 0; k < 3; ++k) {
                if (p[v + k] > b.max[k]) b.max[k] = p[v + k];
                if (p[v + k] < b.min[k]) b.min[k] = p[v + k];
            }
    }
    return b;
}

void recenter_imported(ImportedScene& scene, const float c[3], float h) {
    std::vector<bool> done(scene.meshes.size(), false);
    for (uint32_t r : scene.references) {
        if (done[r]) continue;
        done[r] = true;
        std::vector<float>& p = scene.meshes[r].positions;
        for (size_t v = 0; v + 2 < p.size(); v += 3)
            for (int k = 0; k < 3; ++k) p[v + k] = (p[v + k] - c[k]) * h;
    }
}
