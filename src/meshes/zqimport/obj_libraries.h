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
// `usemtl` of a material no library defines (which the reader makes with
// the default's values), the model's own lines then decide alone: a face
// has the material the last `usemtl` before it names, defined by
// whichever library names it, and the default material where no `usemtl`
// comes before it, whatever the libraries define.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// A UTF-8 byte-order mark, as some editors begin a text file. The OBJ
// reader would take it as part of the first line's first word (an `mtllib`
// there would read nothing); the library reader skips it itself.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// `text` less a byte-order mark at its start.
std::string_view without_byte_order_mark(std::string_view text);

// The model split for serving: the library names of its `mtllib` lines,
// each once, in the order they first appear, and the model with the
// content of those lines taken out (their line ends kept). Lines are taken
// as the reader takes them: ended by '\n', '\r', '\f' or a NUL, and a
// backslash before a line end joins the text after the next '\n' to the
// line. The rest of an `mtllib` line, but for the blanks around it, is one
// name when `names_a_file` says it names a file (a name with blanks in
// it); otherwise each word of it is a name. A name ending in a backslash
// (which would join the line after it) is left out.
struct ObjLibraries {
    std::vector<std::string> names;
    std::string rest;
};
// False, and `out` untouched, when the model has no `mtllib` line.
bool split_obj_libraries(std::string_view obj, const std::function<bool(const std::string&)>& names_a_file,
                         ObjLibraries* out);

// The model as served: a line `mtllib NAME` for every name, then
// `usemtl DEFAULT` (`default_material`, a name no library defines), then
// the rest. The lines of the rest come after those put first, their
// numbers in the reader's messages raised by as many.
std::string obj_libraries_first(const ObjLibraries& model, const std::string& default_material);

// The name of the material that faces before any `usemtl` have: the
// reader's own default's, "DefaultMaterial", when no library defines it
// (a library may define a material of that name, as the library's own
// exporter writes one, or by a `newmtl` without a name, and that changes
// the reader's default itself), else the first of that name followed by
// ".1", ".2", ... that none defines (`defined` as library_materials in
// model_counts.h gives them).
std::string unused_default_name(const std::unordered_set<std::string>& defined);
