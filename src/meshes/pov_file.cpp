#include "meshes/pov_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "meshes/export_pipes.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The line's text without the blanks around it (its newline among them).
std::string trimmed(const std::string& line, size_t begin, size_t end) {
    while (begin < end && blank(line[begin])) ++begin;
    while (end > begin && blank(line[end - 1])) --end;
    return line.substr(begin, end - begin);
}

// The braces a line opens less those it closes.
int brace_balance(const std::string& word) {
    int b = 0;
    for (char c : word) b += c == '{' ? 1 : c == '}' ? -1 : 0;
    return b;
}

// A mesh2 block, from its "mesh2" line to the line that closes it, less the
// index lists without vectors; empty when it holds no face at all (the
// writer makes one of a geometry that draws no triangle, and POV-Ray
// cannot parse a mesh of none).
std::string mesh_without_unlisted(const std::vector<std::string>& lines) {
    std::string out;
    bool normals = false, uvs = false, faces = false;
    // Inside a list: its name, the depth of its braces, and whether its
    // opening brace has come.
    std::string list;
    int depth = 0;
    bool opened = false;
    for (const std::string& line : lines) {
        const std::string word = trimmed(line, 0, line.size());
        if (!list.empty()) {
            if (list == "face_indices" && opened && depth == 1 && !faces) {
                // The list's first entry is its count.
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

}  // namespace

std::string without_unlisted_pov_indices(const std::string& in) {
    std::string out;
    out.reserve(in.size());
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
    // A mesh the file leaves open is kept as it came.
    for (const std::string& line : mesh) out += line;
    return out;
}

bool drop_unlisted_pov_indices(const std::string& path) {
    // The file is the export's own temporary, not yet in place: rewritten
    // where it is, and a failure fails the export, which then discards it.
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    std::string text;
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            ok = false;
            break;
        }
    }
    if (ok) {
        const std::string result = without_unlisted_pov_indices(text);
        if (result.size() != text.size())
            ok = lseek(fd, 0, SEEK_SET) == 0 && write_all(fd, result.data(), result.size()) &&
                 ftruncate(fd, static_cast<off_t>(result.size())) == 0;
    }
    return close(fd) == 0 && ok;
}
