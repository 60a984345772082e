// The POV writer's files made into what POV-Ray reads: index lists of
// vectors the writer left out, and meshes of no face, go, and a camera at
// the point it looks at steps back; the rest stays byte for byte. The pass
// reads the file in windows; every case runs with windows small enough
// that lists, meshes and lines straddle their edges.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "scene_export/pov_file.h"

namespace {

const size_t kWindows[] = {1, 2, 3, 7, 16, 61, 4096, 65536};

// The text of a file after the pass with the given window.
std::string mended(const std::string& in, size_t window, bool* ok = nullptr) {
    std::string path = testing::TempDir() + "pov_file_XXXXXX";
    const int fd = mkstemp(path.data());
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, in.data(), in.size()), static_cast<ssize_t>(in.size()));
    close(fd);
    const bool done = mend_pov_file(path, window);
    if (ok) *ok = done;
    EXPECT_TRUE(done);
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    unlink(path.c_str());
    return s.str();
}

// The rewrite as it was done on the whole text at once: the bounded pass
// must give the same text for every file without a camera to mend.
namespace whole_text {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trimmed(const std::string& line, size_t begin, size_t end) {
    while (begin < end && blank(line[begin])) ++begin;
    while (end > begin && blank(line[end - 1])) --end;
    return line.substr(begin, end - begin);
}

int brace_balance(const std::string& word) {
    int b = 0;
    for (char c : word) b += c == '{' ? 1 : c == '}' ? -1 : 0;
    return b;
}

std::string mesh_without_unlisted(const std::vector<std::string>& lines) {
    std::string out;
    bool normals = false, uvs = false, faces = false;
    std::string list;
    int depth = 0;
    bool opened = false;
    for (const std::string& line : lines) {
        const std::string word = trimmed(line, 0, line.size());
        if (!list.empty()) {
            if (list == "face_indices" && opened && depth == 1 && !faces) {
                faces = std::strtol(word.c_str(), nullptr, 10) > 0;
            }
            depth += brace_balance(word);
            opened = opened || depth > 0;
            const bool dropped = (list == "normal_indices" && !normals) || (list == "uv_indices" && !uvs);
            if (!dropped) out += line;
            if (opened && depth <= 0) list.clear();
            continue;
        }
        if (word == "normal_vectors") normals = true;
        if (word == "uv_vectors") uvs = true;
        if (word == "vertex_vectors" || word == "normal_vectors" || word == "uv_vectors" || word == "face_indices" ||
            word == "normal_indices" || word == "uv_indices") {
            list = word;
            depth = 0;
            opened = false;
            if ((word == "normal_indices" && !normals) || (word == "uv_indices" && !uvs)) continue;
        }
        out += line;
    }
    return faces ? out : std::string();
}

std::string rewritten(const std::string& in) {
    std::string out;
    std::vector<std::string> mesh;
    int depth = 0;
    bool opened = false;
    size_t at = 0;
    while (at < in.size()) {
        size_t end = in.find('\n', at);
        const size_t next = end == std::string::npos ? in.size() : end + 1;
        if (end == std::string::npos) end = in.size();
        std::string line = in.substr(at, next - at);
        const std::string word = trimmed(in, at, end);
        at = next;
        if (mesh.empty() && word != "mesh2") {
            out += line;
            continue;
        }
        mesh.push_back(std::move(line));
        depth += brace_balance(word);
        opened = opened || depth > 0;
        if (opened && depth <= 0) {
            out += mesh_without_unlisted(mesh);
            mesh.clear();
            depth = 0;
            opened = false;
        }
    }
    for (const std::string& line : mesh) out += line;
    return out;
}

}  // namespace whole_text

const char* const kCamera =
    "camera { // following POV-Ray\n"
    "   location <0.5, 0, -1.5>\n"
    "}\n";

// A mesh2 as the writer makes it: a face list of `faces` triangles, and
// the optional lists named.
std::string mesh(int faces, bool normal_vectors, bool normal_indices, bool uv_indices) {
    std::string m = "mesh2\n{\n   vertex_vectors\n   {\n      3,\n      < 0, 0, 0 >\n      < 1, 0, 0 >\n"
                    "      < 0, 0, 1 >\n   }\n";
    if (normal_vectors) m += "   normal_vectors\n   {\n      1,\n      < 0, 1, 0 >\n   }\n";
    m += "   face_indices\n   {\n      " + std::to_string(faces) + ",\n";
    for (int f = 0; f < faces; ++f) m += "      < 0, 1, 2 >\n";
    m += faces ? "   }\n" : "      }\n";
    if (normal_indices) m += "   normal_indices\n   {\n      1,\n      < 0, 0, 0 >\n   }\n";
    if (uv_indices) m += "   uv_indices\n   {\n      1,\n      < 0, 1, 2 >\n   }\n";
    m += "   texture {\n      pigment {\n         color rgbf < 0.8, 0.8, 0.8, 0 >\n      }\n   }\n}\n";
    return m;
}

TEST(PovFile, KeepsOnlyWhatPovRayReads) {
    struct Case {
        const char* what;
        std::string in, want;
    };
    const Case cases[] = {
        {"a whole mesh stays", mesh(1, true, true, false), mesh(1, true, true, false)},
        {"normal indices without normal vectors go", mesh(1, false, true, false), mesh(1, false, false, false)},
        {"uv indices without uv vectors go", mesh(2, true, true, true), mesh(2, true, true, false)},
        {"both go", mesh(1, false, true, true), mesh(1, false, false, false)},
        {"a mesh of no face goes", mesh(0, false, true, true), ""},
        {"each mesh on its own", mesh(0, false, true, true) + mesh(1, false, true, true) + mesh(1, true, true, false),
         mesh(1, false, false, false) + mesh(1, true, true, false)},
        {"the vectors of one mesh are not another's", mesh(1, true, true, false) + mesh(1, false, true, false),
         mesh(1, true, true, false) + mesh(1, false, false, false)},
        {"a file without meshes", "", ""},
    };
    for (const Case& c : cases)
        for (size_t window : kWindows)
            EXPECT_EQ(mended(kCamera + c.in, window), kCamera + c.want) << c.what << ", window " << window;
}

TEST(PovFile, AMeshLeftOpenStaysAsItCame) {
    const std::string open = "mesh2\n{\n   normal_indices\n   {\n      1,\n      < 0, 0, 0 >\n   }\n"
                             "   face_indices\n   {\n      0,\n";
    for (size_t window : kWindows)
        EXPECT_EQ(mended(kCamera + mesh(0, false, true, false) + open, window), kCamera + open)
            << "window " << window;
}

// Files of the writer's pieces and of lines that look like them, cut in
// every way, give what the whole-text rewrite gave.
TEST(PovFile, WindowsGiveTheWholeTextRewrite) {
    const std::string pieces[] = {
        mesh(1, true, true, true), mesh(0, true, true, true), mesh(2, false, true, true), mesh(3, false, false, true),
        "mesh2\n{\n   face_indices\n   {\n      +2,\n      < 0, 1, 2 >\n   }\n   normal_indices { 1, <0,0,0> }\n}\n",
        "mesh2\n{\n   face_indices\n   {\n      -1,\n   }\n}\n",
        "mesh2\n{\n   face_indices\n   {\n      \v0007\n   }\n   uv_indices\n   {\n   }\n}\n",
        "mesh2\n{\n   face_indices\n   {\n      00\n   }\n}\n",
        "mesh2\n{ face_indices { 1, <0, 1, 2> } }\n",
        "  mesh2\t\r\n{\n   normal_indices\n   {\n      1, <0, 0, 0>\n   }\n   face_indices\n   {\n 1\n }\n}\n",
        std::string(300, ' ') + "mesh2" + std::string(200, ' ') + "\n{\n" + std::string(400, '\t') +
            "face_indices\n{\n" + std::string(500, ' ') + "4" + std::string(500, '0') + ",\n}\nuv_indices\n{\n}\n}\n",
        "mesh2\n{\n   face_indices\n   {\n      " + std::string(1000, '0') + "1,\n   }\n   normal_indices\n{\n}\n}\n",
        "   normal_indices\n   {\n   }\n",
        "// mesh2 in a comment\n",
        "object { mesh2 }\n",
        "{ } } {\n",
        "mesh2 { }\n",
        "\n",
        "mesh2\n",
        std::string(kCamera),
        "camera {\n   location <1, 2, 3>\n   look_at <1, 2, 4>\n}\n",
    };
    std::mt19937 random(47);
    std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> length(0, 6);
    for (int file = 0; file < 300; ++file) {
        std::string in;
        for (int k = length(random); k > 0; --k) in += pieces[piece(random)];
        if (file % 3 == 0 && !in.empty()) in.pop_back();  // no newline at the end
        const std::string want = whole_text::rewritten(in);
        for (size_t window : {size_t{1}, size_t{5}, size_t{64}, size_t{4096}})
            ASSERT_EQ(mended(in, window), want) << "file " << file << ", window " << window << ":\n" << in;
    }
}

// A camera at the point it looks at steps back along the third axis, by 1
// or by a little more than the text of the point shows; one at inf or nan
// steps back from the point by 1e39.
TEST(PovFile, ACameraAtThePointItLooksAtStepsBack) {
    auto camera = [](const std::string& location, const std::string& look_at) {
        return "camera { // following POV-Ray, x is right, y is up, and z is to the scene\n   location <" + location +
               ">\n   up <0, 0, 1>\n   right <1.33333, 0, 0>\n   look_at <" + look_at + ">\n}\n";
    };
    struct Case {
        std::string location, look_at, want;
    };
    const Case cases[] = {
        {"2, 4, 3", "2, 4, 3", "2, 4, 2"},
        {"0, 0, 0", "0, 0, 0", "0, 0, -1"},
        {"-1e+30, 5, 1e+30", "-1e+30, 5, 1e+30", "-1e+30, 5, 9.9999e+29"},
        {"0.5, 0.5, 0.4", "0.5, 0.5, 0.5", "0.5, 0.5, 0.4"},
        {"1, 2, 3", "1, 2, 3.0000001", "1, 2, 3"},
        {"0, 0, -inf", "0, 0, 0", "0, 0, -1e+39"},
        {"-nan, 7, -inf", "5, 7, 0.5", "5, 7, -1e+39"},
    };
    // The file after the camera: meshes to change, long enough that the
    // camera's longer line waits for the copier in small windows.
    const std::string rest = mesh(0, false, true, true) + mesh(2, false, true, true) + mesh(1, true, true, false);
    const std::string rest_want = whole_text::rewritten(rest);
    for (const Case& c : cases)
        for (size_t window : kWindows) {
            EXPECT_EQ(mended(camera(c.location, c.look_at) + rest, window), camera(c.want, c.look_at) + rest_want)
                << c.location << ", window " << window;
            EXPECT_EQ(mended(camera(c.location, c.look_at), window), camera(c.want, c.look_at))
                << c.location << ", window " << window;
        }
    // A look_at that is not finite: its values that are not become 0.
    EXPECT_EQ(mended(camera("1, 2, -inf", "inf, 2, -nan") + rest, 3),
              camera("0, 2, -1e+39", "0, 2, 0") + rest_want);
    EXPECT_EQ(mended(camera("1, 2, -3", "inf, 2, 0"), 3), camera("1, 2, -3", "0, 2, 0"));
}

TEST(PovFile, AFileThatCannotBeRewrittenFails) {
    EXPECT_FALSE(mend_pov_file(testing::TempDir() + "no such folder/a.pov"));
    EXPECT_FALSE(mend_pov_file(testing::TempDir()));  // a folder

    // A write that fails: the camera's line grows, in a file that may not
    // (a file-size limit at its size, SIGXFSZ ignored as zq ignores it).
    const std::string in = "camera {\n   location <0, 0, 0>\n   look_at <0, 0, 0>\n}\n" + mesh(1, true, true, false);
    std::string path = testing::TempDir() + "pov_file_XXXXXX";
    const int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    close(fd);
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    for (size_t window : {size_t{4}, size_t{65536}}) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << in;
        struct rlimit limit = old_limit;
        limit.rlim_cur = in.size();
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        EXPECT_FALSE(mend_pov_file(path, window)) << "window " << window;
        setrlimit(RLIMIT_FSIZE, &old_limit);
    }
    signal(SIGXFSZ, old_handler);
    unlink(path.c_str());
}

}  // namespace
