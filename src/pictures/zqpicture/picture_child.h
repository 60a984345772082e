// The child the picture helper forks for each picture: it tells zq the
// format, answers for the header alone, and decodes the picture under the
// bounds zq sets from what the picture declares, with the image library or
// with the helper's own readers of what the library loses the values of.
#pragma once
#include <sys/types.h>

#include <string>

namespace picture_child {

// Serves the request on `socket` for the picture open on `file`, named
// `name`, as a child of the helper `server`; never returns.
[[noreturn]] void serve_picture(pid_t server, int socket, int file, const std::string& name);

// Loads the image library and routes its messages and libtiff's to the
// child that reads a picture; once, in the helper, before any child.
void start_libraries();

}  // namespace picture_child
