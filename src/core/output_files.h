// Files zq writes. Every writer (pictures and their scratch Targa, WAVE
// renders, the ray tracer's raw planes and depth file, scene export, the
// editor's scratch file) goes through this unit, so that all of them obey
// the same rules:
//
// - The process umask is read once, at start-up, and never changed while zq
//   runs: a new file gets 0666 less that mask, whatever other threads do.
// - An output name is looked at before anything is written: a symbolic link
//   is followed to what it names, and a name that exists and is not a
//   regular file (a device, a FIFO, a socket, a directory, a loop of links)
//   is refused and left as it was. Opening a FIFO would wait for a reader,
//   and renaming over a device would replace it.
// - A name longer than the longest path the system opens (PATH_MAX bytes
//   with the terminating NUL) is refused before anything is made: a file
//   written under it, by way of the directory's descriptor, could never be
//   opened again by that name, neither by zq's readers nor by the script's
//   next statement. The length is that of the name as given, which for a
//   relative script name is the search directory and the name (the path the
//   readers open). Creating the output then fails with ENAMETOOLONG.
// - The new file is written to a temporary beside the name and renamed over
//   it only when whole, so a render that fails or is killed leaves the old
//   file as it was. A link to a regular file stays a link: the file it names
//   is the one replaced. The temporary's name (".BASE_XXXXXX") has its base
//   part shortened to fit the directory's longest name, and it is made and
//   renamed relative to an open descriptor of the directory, so every name
//   above can be written, however close its path comes to the longest the
//   system takes (the temporary's own path may then be longer).
// - A file that replaces an existing one takes that file's permission bits
//   and, where the process may set it, its group. It is a new file: hard
//   links to the old one keep the old data.
// - The temporaries being written are registered, however many there are;
//   SIGHUP, SIGINT, SIGQUIT, SIGPIPE and SIGTERM remove them before the
//   process ends with the signal's own status, and so does the end of the
//   process (remove_output_temporaries): no temporary outlives zq but after
//   SIGKILL.
#pragma once
#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <string>

// The folder part of a path: "." for a bare name, "/" for a name in the
// root. Inline, for the scene-export module too, which links nothing else
// of zq's.
inline std::string directory_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The error for a refused output name (reported with the name).
constexpr int kOutputRefused = 446;

// Start-up, on the main thread before any other thread runs: keeps the
// process umask and installs the handlers of SIGHUP, SIGINT, SIGQUIT,
// SIGPIPE and SIGTERM (a signal the process was started with ignored stays
// ignored), and removes the temporaries at exit(). SIGXFSZ is ignored from
// here on: a write past the file-size limit (ulimit -f) fails with EFBIG
// like a write to a full disk, and the writer reports it.
void set_up_output_files();

// A program zq runs for the script (the shell of `system`, zenity) gets
// SIGXFSZ back at its default, unless zq itself was started with it
// ignored: adds it to the set of signals the program gets at their
// default (core/child_process.h).
void add_child_default_signals(sigset_t& set);

// For the end of the process while work threads write (they end with it):
// from here on no temporary is created (a thread that asks for one waits
// for the end, a bounded while, rather than report a failure; then the
// creation fails with ECANCELED); the creations under way are waited for
// (a bounded while), then every temporary still being written is removed.
void remove_output_temporaries();

// The umask kept at start-up (read from /proc/self/status when the
// start-up did not run, as in the test programs; never changed).
mode_t process_umask();
// The mode a new output file gets: 0666 less the umask.
inline mode_t new_file_mode() { return 0666 & ~process_umask(); }

enum class OutputTarget {
    usable,    // absent, or a regular file: resolved is where the new file goes
    refused,   // exists and is not a regular file (or the links loop)
    too_long,  // longer than a path the system opens, or its last part longer
               // than a file name may be: nothing may be written
};
// Follows symbolic links from name to what it names (the result in
// resolved; a dangling link gives the path it names, which a writer then
// creates) and says whether a file may be written there. A name too long to
// be opened is too_long (resolved is the name), whatever is there.
OutputTarget check_output_target(const std::string& name, std::string& resolved);

enum class OutputStatus { ok, refused, failed };

// An entry of the registry of temporaries (output_files.cpp).
struct OutputRegistryNode;

// A temporary file, registered for removal on the signals above while it
// exists (registered before it exists, so that there is no instant when a
// signal or an exit could miss it). Either an output: created beside the
// file a name resolves to and renamed over it by commit; or a scratch file
// of the caller's pattern, removed by discard. Whatever was neither committed nor discarded is
// discarded by the destructor.
class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { discard(); }

    // Checks name and creates ".BASE_XXXXXX" in the directory of the file
    // it names (BASE shortened when the name would be too long), with the
    // mode of the file it will replace, or the umask's for a new file.
    // refused: nothing was created; failed: errno says why (ENAMETOOLONG
    // for a name too long to be opened, nothing created).
    OutputStatus create_output(const std::string& name);
    // A scratch file from an mkstemps pattern ("...XXXXXX" then
    // suffix_length characters; what comes before the Xs is shortened when
    // the name would be too long), mode 0600, never an existing file.
    // `for_name`, when given, is the file the scratch serves, named in the
    // reason said on stderr when no descriptor is left for it.
    bool create_scratch(const std::string& pattern, int suffix_length, const std::string& for_name = std::string());

    // The open descriptor (-1 once taken or closed).
    int fd() const { return fd_; }
    // Hands the descriptor to the caller, who closes it (TIFFFdOpen).
    int take_fd();
    // A stream over the descriptor (which it then owns); null on failure.
    FILE* take_stream(const char* mode);
    // Closes the descriptor if this still holds it.
    void close_fd();

    // Renames the temporary over the resolved name. The caller has closed
    // the file. False (temporary removed, old file whole) when it fails.
    bool commit();
    // Removes the temporary if it is still there. False (errno says why)
    // when it could not be removed.
    bool discard();

    // Why a write to the temporary failed, for the writer's message: EFBIG
    // when it has reached the file-size limit, ENOSPC when its file system
    // is full; else `error` (what the writer kept, or 0). Asked before the
    // temporary is discarded.
    int failure_cause(int error = 0) const;

    bool active() const { return !temp_.empty(); }
    // The temporary's path (for messages and for programs run on it; it
    // may be longer than a path the system takes when the name is).
    const std::string& temp_path() const { return temp_; }
    const std::string& target() const { return target_; }

private:
    void release();
    std::string target_;       // the resolved name
    std::string target_base_;  // its last component, in dir_fd_
    std::string temp_;
    std::string temp_name_;    // the temporary's name in dir_fd_
    int dir_fd_ = -1;          // the directory of both
    int fd_ = -1;
    OutputRegistryNode* node_ = nullptr;
};

// A temporary directory beside an output name, for writers that name other
// files after the one they are given (the OBJ writer's material file): the
// writer writes inner_path(), a file inside the directory, and commit moves
// every file the directory then holds beside the name. The inner file is
// named by the resolved name's stem (its base name less the last
// extension) and the extension of the name as given, since a writer is
// chosen by the extension the script gave: "scene.obj", a link to
// "data/store.bin", is written as "store.obj" and moved to
// "data/store.bin", with a "store.mtl" the writer adds moved beside it.
// Every file moved over an existing one takes that file's mode and group.
// Registered like a TempFile.
class TempFolder {
public:
    TempFolder() = default;
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() { discard(); }

    // As TempFile::create_output; refused leaves name in refused_path().
    OutputStatus create_output(const std::string& name);
    // A path a library can open by name: through /proc/self/fd when the
    // real one would be too long.
    const std::string& inner_path() const { return inner_; }
    // Every file written is checked against the same rules before any is
    // moved (refused: the name beside the output's in refused_path(),
    // nothing moved; one too long to be opened fails with ENAMETOOLONG,
    // nothing moved), then moved with the main one last. A failure leaves
    // the old main file (errno says why when a move failed).
    OutputStatus commit();
    // As TempFile::failure_cause, for any file the folder holds.
    int failure_cause(int error = 0) const;
    // Empties and removes the directory.
    void discard();
    const std::string& refused_path() const { return refused_; }

private:
    std::string target_;       // the resolved name
    std::string target_base_;  // its last component, in dir_fd_
    std::string folder_;       // the directory's name in dir_fd_
    std::string inner_;
    std::string inner_base_;
    std::string refused_;
    int dir_fd_ = -1;
    OutputRegistryNode* node_ = nullptr;
};

// The detail of a failed write's error: the file's name, then the cause
// as the system says it ("p.tif: File too large"); the name alone for a
// cause of 0.
std::string failed_write_detail(const std::string& name, int cause);
