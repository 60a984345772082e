// What the libraries zq opens at their first use (libtiff) share:
// the hidden visibility of zq's own definitions of their calls, finding a
// call in the opened library, and the one stderr line when it cannot open.
#pragma once
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <type_traits>

// zq's definitions bind zq's own calls only, never a library's calls among
// its own functions.
#define ZQ_HIDDEN __attribute__((visibility("hidden")))

// Opens `soname` and finds every call `find_all` asks for through the
// finder it is given (a callable taking a name and a function pointer to
// fill); true when all were found. Says once on stderr, naming `what`, when
// the library or one of its calls is missing; errno is then the opening's.
template <typename FindAll>
bool open_late_library(const char* what, const char* soname, FindAll find_all) {
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    bool all = library != nullptr;
    auto find = [&](const char* name, auto& fn) {
        if (!all) return;
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(library, name));
        all = fn != nullptr;
    };
    if (all) find_all(find);
    if (!all) {
        // A library not opened for want of descriptors leaves errno EMFILE
        // or ENFILE: the loader's own errno is that of its last try, which
        // may be another path's, so a descriptor is asked for here.
        int error = 0;
        if (!library) {
            const int probe = open("/", O_PATH | O_CLOEXEC);
            if (probe >= 0) close(probe);
            error = probe < 0 ? errno : 0;
        }
        const char* why = dlerror();
        std::fprintf(stderr, "cannot open the %s %s: %s\n", what, soname, why ? why : "a function is missing");
        errno = error;
    }
    return all;
}
