#include "scene_export/pov_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The white space strtol passes over (the C locale's).
bool space(char c) { return blank(c) || c == '\v' || c == '\f'; }

// What the pass keeps of a line's text: the lines it looks into (keywords,
// a count, a camera's vectors) are short; a longer one is never one of them.
constexpr size_t kKept = 160;

// One line, taken a byte at a time, as much of it as the pass needs: its
// first bytes, its text without the blanks around it (its newline among
// them) while that is short, the braces it opens less those it closes, and
// whether it starts with a number above 0 (as strtol reads it).
class Line {
public:
    void add(char c) {
        if (raw_.size() < kKept) raw_ += c;
        else raw_long_ = true;
        balance_ += c == '{' ? 1 : c == '}' ? -1 : 0;
        if (blank(c)) {
            // Blanks join the text only when more of it follows.
            if (!word_.empty() && !word_long_) {
                if (word_.size() + between_.size() < kKept) between_ += c;
                ++blanks_;
            }
        } else if (!word_long_) {
            if (word_.size() + blanks_ + 1 > kKept) {
                word_long_ = true;
            } else {
                word_ += between_;
                word_ += c;
                between_.clear();
                blanks_ = 0;
            }
        }
        number(c);
    }

    void clear() { *this = Line(); }

    // The line's text is exactly `w`.
    bool is(const char* w) const { return !word_long_ && word_ == w; }
    // The text starts with the word `w`, followed by a blank, `next` or nothing.
    bool starts(const std::string& w, char next) const {
        return word_.compare(0, w.size(), w) == 0 &&
               (word_.size() == w.size() || blank(word_[w.size()]) || word_[w.size()] == next);
    }
    int64_t balance() const { return balance_; }
    bool positive() const { return !negative_ && nonzero_; }
    // The whole line, when it is short.
    const std::string* raw() const { return raw_long_ ? nullptr : &raw_; }

private:
    void number(char c) {
        if (state_ == Number::space) {
            if (space(c)) return;
            state_ = Number::sign;
            if (c == '+' || c == '-') {
                negative_ = c == '-';
                return;
            }
        }
        if (state_ == Number::sign || state_ == Number::digits) {
            if (c >= '0' && c <= '9') {
                nonzero_ = nonzero_ || c != '0';
                state_ = Number::digits;
            } else {
                state_ = Number::done;
            }
        }
    }

    std::string raw_, word_, between_;
    size_t blanks_ = 0;  // the blanks after the text so far (between_, while short)
    bool raw_long_ = false, word_long_ = false;
    int64_t balance_ = 0;
    enum class Number { space, sign, digits, done } state_ = Number::space;
    bool negative_ = false, nonzero_ = false;
};

// A camera vector line, "location <x, y, z>" (or look_at): its values
// (inf and nan among them, as the writer writes a value that overflowed),
// and where each stands in the line.
struct CameraVector {
    double v[3];
    size_t begin[3], end[3];
    bool finite() const { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }
    // The line with the values that differ from `to` written anew.
    std::string rewritten(const std::string& line, const double (&to)[3]) const;
};

bool camera_vector(const std::string& line, const std::string& name, CameraVector& out) {
    size_t at = 0;
    while (at < line.size() && blank(line[at])) ++at;
    if (line.compare(at, name.size(), name) != 0) return false;
    at += name.size();
    while (at < line.size() && blank(line[at])) ++at;
    if (at >= line.size() || line[at] != '<') return false;
    ++at;
    for (int k = 0; k < 3; ++k) {
        while (at < line.size() && blank(line[at])) ++at;
        const char* begin = line.c_str() + at;
        char* end = nullptr;
        out.v[k] = std::strtod(begin, &end);
        if (end == begin) return false;
        out.begin[k] = at;
        at += static_cast<size_t>(end - begin);
        out.end[k] = at;
        while (at < line.size() && blank(line[at])) ++at;
        if (at >= line.size() || line[at] != (k < 2 ? ',' : '>')) return false;
        ++at;
    }
    while (at < line.size() && blank(line[at])) ++at;
    return at == line.size();
}

// The shortest text (of 6 digits or more, as the writer writes) that reads
// back as v.
std::string number_text(double v) {
    char text[40];
    for (int digits = 6; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, v);
        if (std::strtod(text, nullptr) == v) break;
    }
    return text;
}

std::string CameraVector::rewritten(const std::string& line, const double (&to)[3]) const {
    std::string out = line;
    for (int k = 2; k >= 0; --k)
        if (!(to[k] == v[k])) out.replace(begin[k], end[k] - begin[k], number_text(to[k]));
    return out;
}

// The pass over the file. A scanner reads it line by line and finds what
// changes: lines to leave out, and a camera line to write anew. A mesh's
// changes are known only at its end (whether it has a face at all), so the
// scanner holds its lines to leave out, never its text. A copier follows
// behind: at the end of each mesh it writes the file's text up to there,
// with its changes, where the file's new text has reached, reading it again
// from the file. The new text is never longer than what the copier has
// read but by the few bytes a camera line grows, and those wait in memory
// until the copier has read the bytes they go over.
class Pass {
public:
    Pass(int fd, size_t window) : fd_(fd), window_(std::max<size_t>(window, 1)), copied_(window_) {}

    bool run() {
        std::vector<char> buffer(window_);
        Line line;
        uint64_t at = 0, begin = 0;
        for (;;) {
            const ssize_t n = pread(fd_, buffer.data(), window_, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) break;
            for (ssize_t i = 0; i < n; ++i) {
                line.add(buffer[i]);
                if (buffer[i] != '\n') continue;
                const uint64_t end = at + static_cast<uint64_t>(i) + 1;
                if (!take(begin, end, line)) return false;
                line.clear();
                begin = end;
            }
            at += static_cast<uint64_t>(n);
        }
        if (at > begin && !take(begin, at, line)) return false;
        // A mesh the file leaves open stays as it came.
        if (!flush(at) || !write_pending(UINT64_MAX)) return false;
        return !changed_ || ftruncate(fd_, static_cast<off_t>(written_)) == 0;
    }

private:
    enum class List { none, vertices, normals, uvs, faces, normal_indices, uv_indices };

    struct Edit {
        uint64_t begin, end;
        std::string text;
    };

    static void add(std::vector<Edit>& to, uint64_t begin, uint64_t end, std::string text = {}) {
        if (text.empty() && !to.empty() && to.back().text.empty() && to.back().end == begin)
            to.back().end = end;
        else
            to.push_back({begin, end, std::move(text)});
    }

    // One line of the file, from `begin` to `end`.
    bool take(uint64_t begin, uint64_t end, const Line& line) {
        if (!in_mesh_) {
            if (!line.is("mesh2")) {
                camera(begin, end, line);
                return true;
            }
            in_mesh_ = true;
            in_camera_ = false;
            mesh_begin_ = begin;
            depth_ = 0;
            opened_ = false;
            normals_ = uvs_ = faces_ = false;
            list_ = List::none;
        }
        depth_ += line.balance();
        opened_ = opened_ || depth_ > 0;
        mesh_line(begin, end, line);
        if (!(opened_ && depth_ <= 0)) return true;
        // The mesh ends here. POV-Ray cannot parse a mesh of no face (the
        // writer makes one of a geometry that draws no triangle).
        if (faces_) {
            for (const Edit& e : mesh_edits_) add(edits_, e.begin, e.end);
        } else {
            add(edits_, mesh_begin_, end);
        }
        mesh_edits_.clear();
        in_mesh_ = false;
        return flush(end);
    }

    // A line of a mesh: the index lists without vectors to index go.
    void mesh_line(uint64_t begin, uint64_t end, const Line& line) {
        if (list_ != List::none) {
            // The list's first entry is its count.
            if (list_ == List::faces && list_opened_ && list_depth_ == 1 && !faces_) faces_ = line.positive();
            list_depth_ += line.balance();
            list_opened_ = list_opened_ || list_depth_ > 0;
            if (dropped(list_)) add(mesh_edits_, begin, end);
            if (list_opened_ && list_depth_ <= 0) list_ = List::none;
            return;
        }
        if (line.is("normal_vectors")) normals_ = true;
        if (line.is("uv_vectors")) uvs_ = true;
        const struct {
            const char* word;
            List list;
        } lists[] = {{"vertex_vectors", List::vertices}, {"normal_vectors", List::normals},
                     {"uv_vectors", List::uvs},          {"face_indices", List::faces},
                     {"normal_indices", List::normal_indices}, {"uv_indices", List::uv_indices}};
        for (const auto& l : lists) {
            if (!line.is(l.word)) continue;
            list_ = l.list;
            list_depth_ = 0;
            list_opened_ = false;
            if (dropped(list_)) add(mesh_edits_, begin, end);
            return;
        }
    }

    bool dropped(List l) const {
        return (l == List::normal_indices && !normals_) || (l == List::uv_indices && !uvs_);
    }

    // A line outside the meshes: the camera's (see look_at).
    void camera(uint64_t begin, uint64_t end, const Line& line) {
        if (!in_camera_) {
            if (!line.starts("camera", '{')) return;
            in_camera_ = true;
            camera_depth_ = 0;
            camera_opened_ = false;
            has_location_ = false;
        }
        camera_depth_ += line.balance();
        camera_opened_ = camera_opened_ || camera_depth_ > 0;
        if (const std::string* raw = line.raw()) {
            CameraVector v;
            if (camera_vector(*raw, "location", v)) {
                has_location_ = true;
                location_ = v;
                location_line_ = *raw;
                location_begin_ = begin;
                location_end_ = end;
            } else if (has_location_ && camera_vector(*raw, "look_at", v)) {
                has_location_ = false;
                look_at(v, *raw, begin, end);
            }
        }
        if (camera_opened_ && camera_depth_ <= 0) in_camera_ = false;
    }

    // The camera's look_at line, after its location. POV-Ray refuses a
    // camera whose location is the point it looks at (the writer's, for a
    // scene whose triangles all sit at one point) and values that are not
    // numbers (the writer's inf where its sums overflow, for a scene of
    // coordinates past about 1e19). A value of look_at that is not finite
    // becomes 0; a location that is not finite steps back from look_at
    // along the third axis, as the writer steps back from a scene, by 1e39,
    // past every coordinate a scene can hold; one at look_at steps back by
    // 1 or more, so that its text differs.
    void look_at(const CameraVector& v, const std::string& line, uint64_t begin, uint64_t end) {
        const CameraVector& l = location_;
        if (v.finite() && l.finite() && !(v.v[0] == l.v[0] && v.v[1] == l.v[1] && v.v[2] == l.v[2])) return;
        double target[3], from[3];
        for (int k = 0; k < 3; ++k) target[k] = std::isfinite(v.v[k]) ? v.v[k] : 0;
        for (int k = 0; k < 3; ++k) from[k] = l.v[k];
        if (!l.finite()) {
            from[0] = target[0];
            from[1] = target[1];
            from[2] = target[2] - 1e39;
        } else if (from[0] == target[0] && from[1] == target[1] && from[2] == target[2]) {
            from[2] = target[2] - std::max(1.0, std::fabs(target[2]) * 1e-5);
        }
        if (!(from[0] == l.v[0] && from[1] == l.v[1] && from[2] == l.v[2]))
            add(edits_, location_begin_, location_end_, l.rewritten(location_line_, from));
        if (!v.finite()) add(edits_, begin, end, v.rewritten(line, target));
    }

    // The copier: the file's text up to `upto`, with the changes found.
    bool flush(uint64_t upto) {
        for (const Edit& e : edits_) {
            if (!copy(e.begin)) return false;
            read_ = e.end;
            changed_ = true;
            pending_ += e.text;
            if (!write_pending(read_)) return false;
        }
        edits_.clear();
        return copy(upto);
    }

    // The file's own text from where the copier has read to `to`.
    bool copy(uint64_t to) {
        if (!changed_) {  // the new text is the file's own so far
            read_ = written_ = to;
            return true;
        }
        while (read_ < to) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(window_, to - read_));
            const ssize_t n = pread(fd_, copied_.data(), want, static_cast<off_t>(read_));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;  // the file ends before the scanner found it ending
            read_ += static_cast<uint64_t>(n);
            pending_.append(copied_.data(), static_cast<size_t>(n));
            if (!write_pending(read_)) return false;
        }
        return true;
    }

    // Writes the new text that waits, up to the byte `limit`.
    bool write_pending(uint64_t limit) {
        size_t n = limit > written_ ? static_cast<size_t>(std::min<uint64_t>(pending_.size(), limit - written_)) : 0;
        size_t done = 0;
        while (done < n) {
            const ssize_t k = pwrite(fd_, pending_.data() + done, n - done, static_cast<off_t>(written_ + done));
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return false;
            done += static_cast<size_t>(k);
        }
        written_ += n;
        pending_.erase(0, n);
        return true;
    }

    const int fd_;
    const size_t window_;

    // The scanner: inside a mesh, its depth of braces and whether its
    // first has come; its vectors so far, whether it has a face; inside
    // one of its lists, which, and the list's own depth.
    bool in_mesh_ = false, opened_ = false, normals_ = false, uvs_ = false, faces_ = false;
    int64_t depth_ = 0;
    uint64_t mesh_begin_ = 0;
    List list_ = List::none;
    int64_t list_depth_ = 0;
    bool list_opened_ = false;
    std::vector<Edit> mesh_edits_;
    // The camera, and its location line so far.
    bool in_camera_ = false, camera_opened_ = false, has_location_ = false;
    int64_t camera_depth_ = 0;
    CameraVector location_{};
    std::string location_line_;
    uint64_t location_begin_ = 0, location_end_ = 0;

    // The changes found and not yet written, in the order of the file.
    std::vector<Edit> edits_;
    // The copier: how far it has read, how far the new text is written,
    // the new text that waits, and whether it differs from the file's.
    uint64_t read_ = 0, written_ = 0;
    std::string pending_;
    bool changed_ = false;
    std::vector<char> copied_;
};

}  // namespace

bool mend_pov_file(const std::string& path, size_t window) {
    // The file is the export's own temporary, not yet in place: rewritten
    // where it is, and a failure fails the export, which then discards it.
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = Pass(fd, window).run();
    return close(fd) == 0 && ok;
}
