// Opening a file by a name zq has looked up or derived (images, textures,
// cube-map faces, sounds, meshes and their materials, raw data, shaders):
// only a regular file counts. Opening a FIFO waits for a writer, and
// opening a device may act on it; such a name is refused as a missing file
// is. Scripts named on the command line, include files and the
// configuration file are opened as they are named instead (a script may
// come from a pipe). Kept apart from the search lists so that the model
// import helper opens its files the same way.
#pragma once
#include <cstdio>
#include <string>

// Opens path read-only when it names a regular file. The path is looked at
// before it is opened, opened without waiting and looked at again on the
// open descriptor (it may have been replaced in between); the descriptor
// then blocks as usual and is closed on exec. -1 when refused (errno set,
// ENOENT for a file that is not regular).
int open_regular_file(const std::string& path);
// The same as a stdio stream opened "rb", or null.
FILE* fopen_regular_file(const std::string& path);
