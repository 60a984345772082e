#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "meshes/zqimport/model_counts.h"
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
        ObjLibraries split{{"untouched"}, "untouched"};
        const bool rewritten = split_obj_libraries(
            c.obj, [&](const std::string& name) { return files.count(name) > 0; }, &split);
        EXPECT_EQ(rewritten, !c.served.empty()) << c.what;
        if (rewritten)
            EXPECT_EQ(obj_libraries_first(split, "DefaultMaterial"), c.served) << c.what;
        else
            EXPECT_EQ(split.names, std::vector<std::string>{"untouched"}) << c.what;
    }
}

// The materials a library defines whose names are like the reader's own
// default's, as the library's reader reads them (and as the helper counts
// them, model_counts.h), and a name for the default that none of them is.
TEST(ObjLibraries, ANameForTheDefaultThatNoLibraryDefines) {
    struct Case {
        const char* what;
        std::string mtl;
        std::set<std::string> defined;
        const char* unused;
    } cases[] = {
        {"none", "newmtl a\nKd 1 0 0\nnewmtl DefaultMaterialb\n", {"DefaultMaterialb"}, "DefaultMaterial"},
        {"by name", "newmtl a\nnewmtl DefaultMaterial\nKd 1 0 0\n", {"DefaultMaterial"}, "DefaultMaterial.1"},
        {"without a name", "newmtl  \t\nKd 1 0 0\n", {"DefaultMaterial"}, "DefaultMaterial.1"},
        {"blanks around, a tab between", "newmtl\tDefaultMaterial \t\r\n", {"DefaultMaterial"}, "DefaultMaterial.1"},
        // The reader reads 'n' or 'N' then 'e' as the keyword, whatever
        // follows, and the rest of the line after its first word.
        {"other keywords", "Nexx DefaultMaterial\nne\fnewmtlX  DefaultMaterial.1\n",
         {"DefaultMaterial", "DefaultMaterial.1"}, "DefaultMaterial.2"},
        // It skips the blanks that begin a line, but for the first.
        {"indented", "x\n \tnewmtl DefaultMaterial\n", {"DefaultMaterial"}, "DefaultMaterial.1"},
        {"indented first line", "  newmtl DefaultMaterial\n", {}, "DefaultMaterial"},
        {"after a byte-order mark", "\xEF\xBB\xBFnewmtl DefaultMaterial\n", {"DefaultMaterial"}, "DefaultMaterial.1"},
        {"not a keyword", "#newmtl DefaultMaterial\nnmtl DefaultMaterial\n", {}, "DefaultMaterial"},
        {"a name with a blank, and a long one",
         "newmtl DefaultMaterial 2\nnewmtl DefaultMaterial" + std::string(40, 'x') + "\n",
         {"DefaultMaterial 2", "DefaultMaterial" + std::string(40, 'x')}, "DefaultMaterial"},
        {"the names after it", "newmtl DefaultMaterial\nnewmtl DefaultMaterial.2\nnewmtl DefaultMaterial.1",
         {"DefaultMaterial", "DefaultMaterial.1", "DefaultMaterial.2"}, "DefaultMaterial.3"},
    };
    for (const Case& c : cases) {
        const int fd = memfd_create("library", MFD_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, c.mtl.data(), c.mtl.size()), static_cast<ssize_t>(c.mtl.size()));
        std::unordered_set<std::string> defined;
        library_materials(fd, c.mtl.size(), defined);
        close(fd);
        std::set<std::string> like;
        for (const std::string& name : defined)
            if (name.compare(0, 15, "DefaultMaterial") == 0) like.insert(name);
        EXPECT_EQ(like, c.defined) << c.what;
        EXPECT_EQ(unused_default_name(defined), c.unused) << c.what;
    }
}

TEST(ObjLibraries, AByteOrderMarkIsSkipped) {
    EXPECT_EQ(without_byte_order_mark("\xEF\xBB\xBFmtllib a.mtl\n"), "mtllib a.mtl\n");
    EXPECT_EQ(without_byte_order_mark("mtllib a.mtl\n"), "mtllib a.mtl\n");
    EXPECT_EQ(without_byte_order_mark("\xEF\xBBmtllib"), "\xEF\xBBmtllib");
    EXPECT_EQ(without_byte_order_mark("x\xEF\xBB\xBF"), "x\xEF\xBB\xBF");
}

}  // namespace
