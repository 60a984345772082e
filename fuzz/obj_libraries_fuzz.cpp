// Fuzz target of the OBJ model as the import helper serves it to the
// library (meshes/zqimport/obj_libraries.h): the bytes as an OBJ text, with
// a library name naming a file when it ends in ".mtl". The served text must
// begin with one `mtllib` line per library, each name once, and the line
// that makes the default material the one in use; served again, only those
// library lines may move: they are its only ones. The bytes as a material
// library: the names it defines (as the helper counts them,
// model_counts.h), and a name for the default that none of them is.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <unordered_set>

#include "meshes/zqimport/model_counts.h"
#include "meshes/zqimport/obj_libraries.h"

namespace {

const std::string kDefault = "usemtl DefaultMaterial\n";

bool names_a_file(const std::string& name) { return name.size() >= 4 && name.compare(name.size() - 4, 4, ".mtl") == 0; }

bool line_end(char c) { return c == '\n' || c == '\r' || c == '\f' || c == '\0'; }
bool blank(char c) { return c == ' ' || c == '\t'; }

// The length of the head of `served` (its `mtllib` lines and the default
// material's line); the number of its library lines in *libraries.
size_t head_of(const std::string& served, size_t* libraries) {
    std::set<std::string> names;
    size_t at = 0;
    *libraries = 0;
    while (served.compare(at, 7, "mtllib ") == 0) {
        const size_t end = served.find('\n', at);
        if (end == std::string::npos) __builtin_trap();
        const std::string name = served.substr(at + 7, end - at - 7);
        if (name.empty() || blank(name.front()) || blank(name.back()) || name.back() == '\\' ||
            !names.insert(name).second)
            __builtin_trap();
        for (char c : name)
            if (line_end(c)) __builtin_trap();
        ++*libraries;
        at = end + 1;
    }
    if (served.compare(at, kDefault.size(), kDefault) != 0) __builtin_trap();
    return at + kDefault.size();
}

bool serve(const std::string& obj, std::string* served) {
    ObjLibraries split;
    if (!split_obj_libraries(obj, names_a_file, &split)) return false;
    *served = obj_libraries_first(split, "DefaultMaterial");
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string obj(reinterpret_cast<const char*>(data), size);
    // The bytes as a library: the names it defines, and a name for the
    // default that none of them is.
    const int fd = memfd_create("library", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    std::unordered_set<std::string> defined;
    library_materials(fd, size, defined);
    close(fd);
    if (defined.count(unused_default_name(defined))) __builtin_trap();
    std::string served;
    if (!serve(obj, &served)) {
        // Nothing comes before a first line to join it to another.
        if (obj.compare(0, 7, "mtllib ") == 0) __builtin_trap();
        return 0;
    }
    size_t libraries = 0;
    const size_t head = head_of(served, &libraries);
    // The rest: the model less the content of its library lines.
    if (served.size() - head > obj.size()) __builtin_trap();
    // Served again: its library lines are the head's (none when it has
    // none), emptied behind a head the same as before.
    std::string again;
    if (serve(served, &again) != (libraries > 0)) __builtin_trap();
    const std::string expected =
        served.substr(0, head) + std::string(libraries, '\n') + kDefault + served.substr(head);
    if (libraries > 0 && again != expected) __builtin_trap();
    return 0;
}
