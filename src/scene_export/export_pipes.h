// Scene export: how each format is written so that a failed write is
// always seen. Most OpenSceneGraph plug-ins write through streams of their
// own and report success whatever became of the writes (a full disk, a
// file-size limit, a failed close). Such a plug-in is handed FIFOs of the
// names it opens; a thread of zq's copies what comes through them into the
// real files, checking every write and every close, so a write that failed
// anywhere is seen. That is the way of every format but those that a test
// shows to report a failed write themselves, which write their files
// directly (the binary ones seek, which a FIFO cannot), and those that
// cannot be written so (refused before anything is written).
#pragma once
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

// The extension of a file's base name, in lower case, which chooses the
// plug-in that writes it ("" for none).
std::string writer_extension(const std::string& base);

// Writes all n bytes, however many writes it takes; false on a failed one,
// or on one that writes nothing (errno EIO then), which would be tried
// again for ever. Inline, for the scene-export module too.
inline bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

enum class SceneRoute {
    piped,    // through FIFOs of `files`, the base names the plug-in opens
    direct,   // the plug-in writes its file and reports a failed write itself
    refused,  // not written: `refusal` says why, naming the extension
};

struct SceneWriter {
    SceneRoute route = SceneRoute::piped;
    std::vector<std::string> files;
    std::string refusal;
};

// How the file of the base name `base` is written, by the plug-in that its
// extension chooses.
SceneWriter scene_writer(const std::string& base);

enum class PipedWrite {
    written,   // write() returned true and every copy is whole
    failed,    // anything else, once write() ran
    no_pipes,  // the FIFOs could not be made (a file system without them):
               // write() did not run
};

// Runs write() while each of `names` in pipe_dir is a FIFO (made here)
// whose content is copied into a new file of that name in out_dir. A name
// the writer never opens gives no file; one it opens and closes empty
// gives an empty file. Written only when write() returned true, every copy
// was written and closed whole, and the writer left nothing else in
// pipe_dir. When not written, the files made in out_dir are the caller's
// to discard. Never waits on a FIFO: the read ends are opened before the
// writer runs, and what a writer leaves open after write() returns is a
// failure. Failed when write() returned true: why, in *why (one line,
// naming the stream by its name).
PipedWrite write_through_pipes(const std::string& pipe_dir, const std::string& out_dir,
                               const std::vector<std::string>& names, const std::function<bool()>& write,
                               std::string* why = nullptr);
