#include <gtest/gtest.h>

#include <set>
#include <string>

#include "meshes/zqimport/obj_libraries.h"

namespace {

// The OBJ model as the helper serves it to the library: the libraries of
// every `mtllib` line first, each once, then the default material made the
// one in use, then the model with its `mtllib` lines emptied. Lines are
// split and joined as the library's reader does it. Only "my lib.mtl" and
// "dir/my lib.mtl" name files here.
TEST(ObjLibraries, LibrariesComeFirstEachOnce) {
    const std::string head = "usemtl DefaultMaterial\n";
    const std::string nul(1, '\0');
    struct Case {
        const char* what;
        std::string obj;
        std::string served;  // "" for a model served as it is
    } cases[] = {
        {"two names on a line", "mtllib a.mtl b.mtl\nusemtl a0\nf 1 2 3\n",
         "mtllib a.mtl\nmtllib b.mtl\n" + head + "\nusemtl a0\nf 1 2 3\n"},
        {"names again, lines after faces", "mtllib a.mtl\nf 1 2 3\nmtllib b.mtl a.mtl\nmtllib a.mtl\n",
         "mtllib a.mtl\nmtllib b.mtl\n" + head + "\nf 1 2 3\n\n\n"},
        {"paths", "mtllib ../lib/a.mtl sub/b.mtl\n", "mtllib ../lib/a.mtl\nmtllib sub/b.mtl\n" + head + "\n"},
        {"blanks and tabs", "mtllib\t a.mtl \t b.mtl  \n", "mtllib a.mtl\nmtllib b.mtl\n" + head + "\n"},
        {"a name with a blank that names a file", "mtllib my lib.mtl \nf 1 2 3", "mtllib my lib.mtl\n" + head + "\nf 1 2 3"},
        {"the same with a path", "mtllib dir/my lib.mtl\n", "mtllib dir/my lib.mtl\n" + head + "\n"},
        {"words that together name no file", "mtllib my other.mtl\n", "mtllib my\nmtllib other.mtl\n" + head + "\n"},
        {"lines ended by CR LF", "mtllib a.mtl\r\nusemtl a0\r\n", "mtllib a.mtl\n" + head + "\r\nusemtl a0\r\n"},
        {"CR, form feed and NUL end lines", "v 1 2 3\rmtllib a.mtl\fx" + nul + "mtllib b.mtl",
         "mtllib a.mtl\nmtllib b.mtl\n" + head + "v 1 2 3\r\fx" + nul},
        {"a backslash joins the keyword", "mtl\\\nlib a.mtl\nf 1 2 3\n", "mtllib a.mtl\n" + head + "\n\nf 1 2 3\n"},
        {"a backslash joins a name", "mtllib a.\\\r\nmtl\n", "mtllib a.mtl\n" + head + "\r\n\n"},
        // The reader takes the character after a joined line end as it is:
        // here the second line end, so that the line goes on to "v".
        {"a joined line end swallows the next", "mtllib a.mtl\\\n\nv 1 2 3\nf 1 2 3\n",
         "mtllib a.mtl\n" + head + "\n\n\nf 1 2 3\n"},
        {"no name", "mtllib\nmtllib  \nf 1 2 3\n", head + "\n\nf 1 2 3\n"},
        {"a name ending in a backslash", "f 1 2 3\nmtllib a\\", head + "f 1 2 3\n"},
        // Not library lines to the reader, and models without any.
        {"blank before the keyword", " mtllib a.mtl\n\tmtllib b.mtl\n", ""},
        {"another keyword", "mtllibs a.mtl\nMTLLIB a.mtl\n#mtllib a.mtl\nusemtl mtllib\n", ""},
        {"joined to the line before", "usemtl q\\\n\nmtllib a.mtl\n", ""},
        {"empty", "", ""},
    };
    const std::set<std::string> files{"my lib.mtl", "dir/my lib.mtl"};
    for (const Case& c : cases) {
        std::string out = "untouched";
        const bool rewritten = obj_libraries_first(
            c.obj, [&](const std::string& name) { return files.count(name) > 0; }, &out);
        EXPECT_EQ(rewritten, !c.served.empty()) << c.what;
        EXPECT_EQ(out, c.served.empty() ? "untouched" : c.served) << c.what;
    }
}

}  // namespace
