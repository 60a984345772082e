// libzq_child_probe.so: preloaded (LD_PRELOAD) into zq by the readback
// test child_descriptors.sh, and so into every program zq starts. In a
// program whose parent is zq, as its libraries load, before any code of
// the program's own runs (so before it opens or closes anything):
//   - the descriptors it was started with, one number a line, go into the
//     file $ZQ_PROBE_DIR/PID, after a first line naming the program (as
//     the kernel names it); a process that runs a second program (a
//     script's interpreter) keeps the first program's record;
//   - a program named $ZQ_PROBE_STOP stops itself (SIGSTOP), as a helper
//     stopped in its first moments would be. SIGHUP is ignored first:
//     the hang-up the kernel sends to a stopped process whose process
//     group is left without a parent would end it in some ways of running
//     the test and not in others, and only zq's death signal is to end it;
//   - a program named $ZQ_PROBE_STOP_FORKED stops each child it forks
//     (SIGSTOP) in the child, before the fork returns there: a child
//     stopped before any code of the program's own runs in it. It keeps
//     the dispositions the program gave it.
// And, wherever it is preloaded, whatever the parent: with $ZQ_PROBE_SPIN
// set to `xbm`, the image library's load of an XBM spends processor time
// until the process is ended, as the library once did on a cut one: a
// picture child kept at work for the tests of how it ends.
#include <FreeImage.h>
#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

void stop_forked_child() { raise(SIGSTOP); }

bool parent_is_zq() {
    char link[64], exe[PATH_MAX];
    snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(getppid()));
    const ssize_t n = readlink(link, exe, sizeof exe - 1);
    if (n <= 0) return false;
    exe[n] = 0;
    const char* base = strrchr(exe, '/');
    return base && strcmp(base + 1, "zq") == 0;
}

__attribute__((constructor)) void probe() {
    const char* dir = getenv("ZQ_PROBE_DIR");
    if (!dir || !parent_is_zq()) return;
    char name[64] = "";
    if (FILE* comm = fopen("/proc/self/comm", "re")) {
        if (fgets(name, sizeof name, comm)) name[strcspn(name, "\n")] = 0;
        fclose(comm);
    }
    // Listed before anything is opened here but the listing itself.
    int fds[256];
    int count = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const int fd = atoi(e->d_name);
            if (fd != dirfd(d) && count < 256) fds[count++] = fd;
        }
        closedir(d);
    }
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s/%d", dir, static_cast<int>(getpid()));
    const int out = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out >= 0) {
        dprintf(out, "%s\n", name);
        for (int i = 0; i < count; ++i) dprintf(out, "%d\n", fds[i]);
        close(out);
    }
    const char* stop = getenv("ZQ_PROBE_STOP");
    if (stop && strcmp(stop, name) == 0) {
        signal(SIGHUP, SIG_IGN);
        raise(SIGSTOP);
    }
    const char* stop_forked = getenv("ZQ_PROBE_STOP_FORKED");
    if (stop_forked && strcmp(stop_forked, name) == 0) pthread_atfork(nullptr, nullptr, stop_forked_child);
}

}  // namespace

extern "C" FIBITMAP* FreeImage_LoadFromHandle(FREE_IMAGE_FORMAT fif, FreeImageIO* io, fi_handle handle, int flags) {
    const char* spin = getenv("ZQ_PROBE_SPIN");
    if (fif == FIF_XBM && spin && strcmp(spin, "xbm") == 0) {
        volatile unsigned long turns = 0;
        for (;;) turns = turns + 1;
    }
    using Load = FIBITMAP* (*)(FREE_IMAGE_FORMAT, FreeImageIO*, fi_handle, int);
    static const Load load = reinterpret_cast<Load>(dlsym(RTLD_NEXT, "FreeImage_LoadFromHandle"));
    return load ? load(fif, io, handle, flags) : nullptr;
}
