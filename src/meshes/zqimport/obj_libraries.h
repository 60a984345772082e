// An OBJ model as the import helper serves it to Assimp's OBJ reader: its
// material libraries first, the rest after them.
//
// That reader reads a library where its `mtllib` line stands, and each
// material a library defines becomes the one in use, and the material of
// the mesh being filled: a library read after a `usemtl` changes the
// material of the faces after that line, and of faces before it; faces
// before any `usemtl` get the last material of the last library; a line
// naming two libraries reads neither (the reader takes the rest of the line
// as one name). Served every library at the top, each once, followed by a
// `usemtl` of the reader's default material, the model's own lines then
// decide alone: a face has the material the last `usemtl` before it names,
// defined by whichever library names it, and the default material where no
// `usemtl` comes before it.
#pragma once
#include <functional>
#include <string>
#include <string_view>

// The model `obj` with its libraries first: a line `mtllib NAME` for every
// library name of every `mtllib` line, each name once, in the order they
// first appear, then the line that makes the default material the one in
// use, then the model with the content of its `mtllib` lines taken out
// (their line ends kept). Lines are taken as the reader takes them: ended
// by '\n', '\r', '\f' or a NUL, and a backslash before a line end joins the
// text after the next '\n' to the line. The rest of an `mtllib` line, but
// for the blanks around it, is one name when `names_a_file` says it names
// a file (a name with blanks in it); otherwise each word of it is a name.
// A name ending in a backslash (which would join the line after it) is
// left out. False, and `out` untouched, when the model has no `mtllib`
// line.
bool obj_libraries_first(std::string_view obj, const std::function<bool(const std::string&)>& names_a_file,
                         std::string* out);
