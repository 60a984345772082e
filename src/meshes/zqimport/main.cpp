// zqimport FILE: the helper process of zq's model import. Reads the model
// file through Assimp with the flags of zq's importers and writes the scene
// as a stream on stdout (meshes/model_stream.h); zq runs it for every
// import, so that a file the library crashes on ends this process only.
#include <assimp/DefaultIOStream.h>
#include <assimp/DefaultIOSystem.h>
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "core/regular_file.h"
#include "meshes/model_holder.h"
#include "meshes/model_stream.h"

namespace {

// The files Assimp reads beside the model (an OBJ file's materials, say)
// are opened as zq opens the files it looks up: a regular file only. A FIFO
// under a material's name would otherwise hold the helper, and zq waiting
// for it, until a writer came.
class RegularFileStream : public Assimp::DefaultIOStream {
public:
    RegularFileStream(FILE* file, const std::string& name) : DefaultIOStream(file, name) {}
};

class RegularFilesOnly : public Assimp::DefaultIOSystem {
public:
    bool Exists(const char* file) const override {
        int fd = open_regular_file(file);
        if (fd < 0) return false;
        close(fd);
        return true;
    }
    Assimp::IOStream* Open(const char* file, const char* mode) override {
        if (std::strpbrk(mode, "wa+")) return nullptr;  // the helper only reads
        FILE* f = fopen_regular_file(file);
        return f ? new RegularFileStream(f, file) : nullptr;
    }
};

// The helper ends when zq does, however zq ends (killed included): zq is
// the only reader of its output, so once the pipe has no reader left there
// is no one to work for. A pipe whose reader is gone reports POLLERR
// whatever events are asked for. When the system refuses the watching
// thread (a thread limit), the helper still imports: it then ends at its
// first write to the gone reader instead.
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

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    // A crash on a bad file is expected now and then: no core file for it.
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    end_with_the_reader();
    Assimp::Importer importer;
    importer.SetIOHandler(new RegularFilesOnly);
    std::string out = encode_model_stream(importer.ReadFile(argv[1], ModelHolder::kImportFlags));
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
