// Opening a file by a name zq has looked up or derived (images, textures,
// cube-map faces, sounds, meshes and their materials, raw data, shaders):
// only a regular file counts. Opening a FIFO waits for a writer, and
// opening a device may act on it; such a name is refused as a missing file
// is. Scripts named on the command line, include files and the
// configuration file are opened as they are named instead (a script may
// come from a pipe). Kept apart from the search lists so that the model
// import helper opens its files the same way.
#pragma once
#include <cerrno>
#include <cstdio>
#include <string>

// Whether `error` (an errno) tells that no descriptor was left: the
// process's (EMFILE) or the system's (ENFILE).
inline bool out_of_descriptors(int error = errno) { return error == EMFILE || error == ENFILE; }

// Opens path read-only when it names a regular file. The path is looked at
// before it is opened, opened without waiting and looked at again on the
// open descriptor (it may have been replaced in between); the descriptor
// then blocks as usual and is closed on exec. -1 when refused (errno set,
// ENOENT for a file that is not regular). A regular file that no
// descriptor is left to open (a tight ulimit -n) is said on stderr, naming
// it, unless `quietly`: the numbered error that follows would otherwise
// read as a missing file.
int open_regular_file(const std::string& path, bool quietly = false);
// The same as a stdio stream opened "rb", or null.
FILE* fopen_regular_file(const std::string& path);

// Says on stderr "NAME: cause" when errno tells that no descriptor was
// left (EMFILE, ENFILE); nothing otherwise. errno is kept.
void say_if_out_of_descriptors(const std::string& name);
