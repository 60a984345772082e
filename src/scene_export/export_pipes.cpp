#include "scene_export/export_pipes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <ctime>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/child_process.h"

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// One FIFO and the file its content goes to.
struct Pipe {
    std::string fifo;
    std::string out;
    std::string name;  // the base name the writer opens
    int in = -1;       // the read end, non-blocking
    int file = -1;     // the copy, made once the writer has opened the FIFO
    bool made = false; // the copy exists
    bool done = false; // the FIFO is closed and gone
    bool named = true; // the FIFO's name is there (the pump's to take)
};

// Takes the FIFO's name away, once: a file the writer makes of that name
// afterwards (opening it again) stays, for the check of the folder.
void remove_name(Pipe& p) {
    if (!p.named) return;
    unlink(p.fifo.c_str());
    p.named = false;
}

// The pump's state: touched by the pump thread alone while it runs, by the
// caller before it starts and after it is joined.
class Pump {
public:
    explicit Pump(std::vector<Pipe>& pipes) : pipes_(pipes) {}

    // Copies until the writer is done (a byte on done_fd), then drains.
    void run(int done_fd) {
        std::vector<pollfd> fds;
        std::vector<Pipe*> of;
        for (;;) {
            fds.clear();
            of.clear();
            for (Pipe& p : pipes_)
                if (!p.done) {
                    fds.push_back({p.in, POLLIN, 0});
                    of.push_back(&p);
                }
            fds.push_back({done_fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), -1) < 0) {
                // Out of memory for the moment: the export fails, but the
                // writer is still read (else it would wait on a full pipe,
                // or die of SIGPIPE once the read end closed).
                if (errno != EINTR) {
                    fail("cannot wait on the plug-in's streams: ", errno);
                    timespec pause{0, 1000000};
                    nanosleep(&pause, nullptr);
                }
                continue;
            }
            for (size_t i = 0; i < of.size(); ++i)
                if (fds[i].revents) service(*of[i], fds[i].revents, false);
            if (fds.back().revents) break;
        }
        // The writer has returned: every stream it made is closed (or left
        // open, which is a failure), so nothing more can come.
        for (Pipe& p : pipes_)
            if (!p.done) {
                pollfd f{p.in, POLLIN, 0};
                while (poll(&f, 1, 0) < 0 && errno == EINTR) {
                }
                service(p, f.revents, true);
            }
    }

    bool failed() const { return failed_; }
    // Why, said of the first failure.
    const std::string& why() const { return why_; }

private:
    void fail(const std::string& what, int error = 0) {
        if (!failed_) why_ = error ? what + std::strerror(error) : what;
        failed_ = true;
    }

    void make_copy(Pipe& p) {
        if (p.made) return;
        p.made = true;
        // The mode a plug-in's own stream would have given it (0666 less the umask).
        p.file = open(p.out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (p.file < 0) fail("cannot make the copy of " + p.name + ": ", errno);
    }

    void finish_copy(Pipe& p) {
        if (p.file >= 0 && close(p.file) != 0) fail("cannot close the copy of " + p.name + ": ", errno);
        p.file = -1;
    }

    // Reads what the FIFO holds. A writer has opened it when data came or
    // poll said POLLHUP (given only once a writer has come and gone; a
    // FIFO never opened for writing reads as empty without it).
    void service(Pipe& p, short revents, bool final) {
        bool opened = (revents & (POLLIN | POLLHUP)) != 0;
        char buffer[65536];
        for (;;) {
            ssize_t n = read(p.in, buffer, sizeof buffer);
            if (n > 0) {
                opened = true;
                make_copy(p);
                // After a failed write the rest is read and dropped, so the
                // writer never waits on a full pipe.
                if (p.file >= 0 && !write_all(p.file, buffer, static_cast<size_t>(n))) {
                    fail("cannot write the copy of " + p.name + ": ", errno);
                    finish_copy(p);
                }
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                if (!final) return;  // the writer is writing: more to come
                // The writer returned with the stream still open (or a
                // process holds it).
                fail(p.name + " was still open after the plug-in's write returned");
                break;
            }
            if (n < 0) {
                fail("cannot read the plug-in's stream of " + p.name + ": ", errno);
                break;
            }
            // End of file: no writer holds the FIFO now.
            if (!opened) {
                if (!final) return;
                break;  // never opened: no file
            }
            make_copy(p);
            if (final) break;
            // Once the name is gone a writer that opens it again makes a
            // plain file there (a failure the caller sees); one that opened
            // it between the end of file and the unlink is read on.
            remove_name(p);
            pollfd f{p.in, POLLIN, 0};
            while (poll(&f, 1, 0) < 0 && errno == EINTR) {
            }
            if ((f.revents & POLLIN) || !(f.revents & POLLHUP)) {
                // Opened a second time: the copy would join two streams.
                fail("the plug-in opened " + p.name + " twice");
                return;
            }
            break;
        }
        finish_copy(p);
        close(p.in);
        p.in = -1;
        remove_name(p);
        p.done = true;
    }

    std::vector<Pipe>& pipes_;
    bool failed_ = false;
    std::string why_;
};

void close_pipes(std::vector<Pipe>& pipes) {
    for (Pipe& p : pipes) {
        if (p.in >= 0) close(p.in);
        if (p.file >= 0) close(p.file);
        p.in = p.file = -1;
        remove_name(p);
    }
}

// Whether the folder is empty; else, in *why, why that fails a write.
bool directory_empty(const std::string& dir, std::string* why) {
    DIR* d = opendir(dir.c_str());
    if (!d) {
        *why = "cannot read the folder of the plug-in's streams: " + std::string(std::strerror(errno));
        return false;
    }
    bool empty = true;
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            *why = "the plug-in also wrote " + std::string(e->d_name) + ", which is not checked";
            empty = false;
            break;
        }
    closedir(d);
    return empty;
}

}  // namespace

std::string writer_extension(const std::string& base) {
    const size_t dot = base.find_last_of('.');
    return dot == std::string::npos ? std::string() : lower(base.substr(dot + 1));
}

namespace {

SceneWriter refusal(std::string why) { return {SceneRoute::refused, {}, std::move(why)}; }

bool one_of(const std::string& ext, std::initializer_list<const char*> list) {
    for (const char* e : list)
        if (ext == e) return true;
    return false;
}

}  // namespace

// Found by writing every format that the installed plug-ins write, under a
// small file-size limit and on a full file system (tests/limits/
// failed_writes.sh, which also holds every extension a plug-in declares
// against this choice).
SceneWriter scene_writer(const std::string& base) {
    const std::string ext = writer_extension(base);
    const size_t dot = base.find_last_of('.');
    const std::string stem = base.substr(0, dot);
    // These report a failed write themselves; .osgb, .osg2 and .3ds seek.
    if (one_of(ext, {"osgt", "osgx", "osgb", "osg2", "3ds"})) return {SceneRoute::direct, {}, {}};
    // The OpenFlight writer keeps the records in temporaries beside the
    // file, then copies them in and removes them: a temporary cut short by
    // a full disk gives its space back, and the copy of the FIFO may then
    // be written whole, of records cut short.
    if (ext == "flt")
        return refusal(".flt is not written: the OpenFlight writer does not report failed writes of its "
                       "temporaries");
    if (ext == "gles") return refusal(".gles is not written: its writer writes the file of the name less .gles");
    // The COLLADA plug-in writes no file of a scene, and reports success or
    // a failure (its reason a warning of the scene's content) differently
    // from one write to the next: the name alone gives its one reason.
    if (ext == "dae" || ext == "zae") return refusal("the ." + ext + " plug-in writes no file");
    // The compressing writer has the format of the extension before .gz
    // written into memory, as that format's writer writes a stream. Only
    // OpenSceneGraph's own formats are whole so: the others fail, lose
    // their material file or every surface, miss what zq mends in the
    // writer's file (scene_export/zqosg/osg_scene.h, scene_export/pov_file.h), or leave
    // temporaries in the current folder. Of a name without that
    // extension, the plug-in crashes.
    if (ext == "gz") {
        const std::string inner = writer_extension(stem);
        if (inner.empty()) return refusal(".gz is not written without the extension of a format before it");
        if (!one_of(inner, {"osg", "osgs", "osgt", "osgb", "osgx", "ive"}))
            return refusal("." + inner + ".gz is not written: only .osg, .osgs, .osgt, .osgb, .osgx and .ive "
                           "are written compressed");
    }
    // Each writes its one file (OBJ two: the model, then its materials).
    if (ext == "obj") return {SceneRoute::piped, {base, stem + ".mtl"}, {}};
    return {SceneRoute::piped, {base}, {}};
}

PipedWrite write_through_pipes(const std::string& pipe_dir, const std::string& out_dir,
                               const std::vector<std::string>& names, const std::function<bool()>& write,
                               std::string* why) {
    std::string ignored;
    if (!why) why = &ignored;
    why->clear();
    std::vector<Pipe> pipes(names.size());
    bool ready = true;
    for (size_t i = 0; i < names.size() && ready; ++i) {
        Pipe& p = pipes[i];
        p.fifo = pipe_dir + "/" + names[i];
        p.out = out_dir + "/" + names[i];
        p.name = names[i];
        // The read end first, non-blocking: it opens at once, and the
        // writer's open then finds a reader and does not wait.
        if (mkfifo(p.fifo.c_str(), 0600) != 0) {
            close_pipes(pipes);
            return PipedWrite::no_pipes;
        }
        ready = (p.in = open(p.fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) >= 0;
    }
    int done[2] = {-1, -1};
    if (!ready || pipe2(done, O_CLOEXEC) != 0) {
        *why = std::string(ready ? "cannot make the pump's pipe: " : "cannot open a FIFO for the plug-in: ") +
               std::strerror(errno);
        close_pipes(pipes);
        return PipedWrite::failed;
    }
    Pump pump(pipes);
    std::thread thread;
    try {
        thread = std::thread([&pump, fd = done[0]] { pump.run(fd); });
    } catch (const std::exception& e) {
        // Refused by the system (a thread limit), or no memory.
        const std::system_error* refused = dynamic_cast<const std::system_error*>(&e);
        *why = std::string("cannot start the scene-export pump thread: ") +
               std::strerror(refused ? refused->code().value() : ENOMEM);
        close(done[0]);
        close(done[1]);
        close_pipes(pipes);
        return PipedWrite::failed;
    }
    // No program is started from the writer's first open to the judging of
    // every stream's end: its child would hold copies of zq's descriptors
    // (a stream's among them) from its making to its exec, which would
    // keep a stream open as the write is judged, or hide its end before
    // the writer opens it again. Starts asked for meanwhile wait.
    std::unique_lock starts(program_starts());
    bool written = false;
    try {
        written = write();
    } catch (...) {
        written = false;
    }
    const char byte = 1;
    while (::write(done[1], &byte, 1) < 0 && errno == EINTR) {
    }
    thread.join();
    starts.unlock();
    close(done[0]);
    close(done[1]);
    close_pipes(pipes);
    // A file the writer made beside the FIFOs was written unchecked.
    if (!written) return PipedWrite::failed;
    if (pump.failed()) {
        *why = pump.why();
        return PipedWrite::failed;
    }
    return directory_empty(pipe_dir, why) ? PipedWrite::written : PipedWrite::failed;
}
