// The stream the image library reads the strip copy of a tiled picture
// through (tiles_as_strips, pictures/zqpicture/tiff_pixels.h).
#pragma once
#include <cstdio>

struct BytesInMemory;

namespace picture_child {

// A stream over `copy`: one that gives it back as it is read when it lies
// in a memory file of its own (taken out of the allocator's table, its
// pages go by the stream alone; `copy` is left empty), else one over its
// bytes, given back once the library has read them. Null, with errno,
// when no stream can be made.
FILE* strip_copy_stream(BytesInMemory& copy);

}  // namespace picture_child
