#include "core/searchpath.h"

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/output_files.h"

std::string search_root;

namespace {
// Capacity of each list's text; values beyond it are cut.
struct ListSpec {
    const char* key;
    const char* option;      // command-line option or nullptr
    const char* env_suffix;  // appended to the upper-cased base name
    const char* dir_word;
    bool with_dot_home;      // the default ends with ". ~"
    size_t capacity;
};
const ListSpec kLists[10] = {
    {"lib", "-L", "L", "lib", true, 511},          {"dat", "-D", "D", "dat", false, 255},
    {"prd", "-I", "IMG", "img", true, 511},        {"aup", "-AUD", "AUD", "aud", true, 255},
    {"mid", nullptr, "MIDI", "mid", true, 255},    {"sasl", nullptr, "SASL", "sasl", true, 255},
    {"csco", nullptr, "CSCO", "csco", true, 255},  {"shader", nullptr, "SHADER", "shader", true, 255},
    {"media", nullptr, "MEDIA", "media", true, 255}, {"osg", nullptr, "OSG", "osg", true, 255},
};
SearchList lists[10];
// Each thread composes its paths in its own buffer: work threads look up
// files (the error messages among them) at the same time.
thread_local std::string path_buffer;

void append_word(std::string& list, const char* word) {
    if (!list.empty()) list += ' ';
    list += word;
}
}  // namespace

bool collect_option(std::string& list, int argc, char** argv, const char* option) {
    bool found = false;
    size_t n = std::strlen(option);
    for (int i = 1; i <= argc - 2; ++i) {
        if (std::strncmp(argv[i], option, n) == 0) {
            append_word(list, argv[i + 1]);
            found = true;
        }
    }
    return found;
}

void build_search_lists(int argc, char** argv, const char* base) {
    std::string upper;
    for (const char* p = base; *p; ++p) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    search_root.clear();
    if (!collect_option(search_root, argc, argv, "-M")) {
        if (const char* m = std::getenv((upper + "M").c_str())) {
            search_root = m;
        } else {
            char* cwd = getcwd(nullptr, 0);
            search_root = cwd ? cwd : ".";
            std::free(cwd);
        }
    }
    for (int i = 0; i < 10; ++i) {
        const ListSpec& s = kLists[i];
        std::string text;
        if (s.option) collect_option(text, argc, argv, s.option);
        const char* env = std::getenv((upper + s.env_suffix).c_str());
        if (s.option) {
            if (env) append_word(text, env);
        } else if (env) {
            text = env;
        }
        if (text.empty() && !(env && !s.option)) {
            text = search_root + "/" + s.dir_word;
            if (s.with_dot_home) text += " . ~";
        }
        if (text.size() > s.capacity) text.resize(s.capacity);
        lists[i].key = s.key;
        lists[i].text = text;
    }
}

const char* find_search_list(const char* key) {
    for (auto& l : lists)
        if (l.key == key) return l.text.c_str();
    return nullptr;
}

std::vector<std::string> search_directories(const char* key) {
    std::vector<std::string> dirs;
    const char* text = find_search_list(key);
    if (!text) return dirs;
    std::string cur;
    for (const char* p = text;; ++p) {
        if (*p == 0 || *p == ' ' || *p == ';') {
            if (!cur.empty()) dirs.push_back(cur);
            cur.clear();
            if (*p == 0) break;
        } else {
            cur += *p;
        }
    }
    return dirs;
}

const std::string& search_path_buffer() { return path_buffer; }

// Each search below stops where no descriptor is left: no later folder
// would open either.

FILE* open_in_search_path(const char* key, const char* name) {
    for (const std::string& d : search_directories(key)) {
        path_buffer = d + "/" + name;
        if (FILE* f = std::fopen(path_buffer.c_str(), "rb")) return f;
        if (out_of_descriptors()) break;
    }
    return nullptr;
}

bool readable_regular_file(const std::string& path) {
    int fd = open_regular_file(path, true);
    // A regular file there that no descriptor is left to open is found
    // all the same: its reader's own open then says why it fails, where a
    // file not found would say nothing of the cause.
    if (fd < 0) return out_of_descriptors();
    close(fd);
    return true;
}

bool find_in_search_path(const char* key, std::string& name) {
    if (readable_regular_file(name)) return true;
    for (const std::string& d : search_directories(key)) {
        path_buffer = d + "/" + name;
        if (readable_regular_file(path_buffer)) {
            name = path_buffer;
            return true;
        }
    }
    return false;
}

namespace {
// The first regular file under the name itself or along the list, open for
// reading (-1 when none); name is rewritten to the path found along the list.
int open_regular_in_search_path(const char* key, std::string& name) {
    if (name.empty()) return -1;
    // Without a descriptor no other place would open either: the reason,
    // said once by the open that ran short, is the search's.
    int fd = open_regular_file(name);
    if (fd >= 0 || out_of_descriptors()) return fd;
    for (const std::string& d : search_directories(key)) {
        path_buffer = d + "/" + name;
        fd = open_regular_file(path_buffer);
        if (fd >= 0) {
            name = path_buffer;
            return fd;
        }
        if (out_of_descriptors()) break;
    }
    return -1;
}

// A TIFF handle over an open descriptor, which it owns once open.
TIFF* tiff_over(int fd, const std::string& path) {
    if (fd < 0) return nullptr;
    TIFF* tif = TIFFFdOpen(fd, path.c_str(), "r");
    if (!tif) close(fd);
    return tif;
}
}  // namespace

FILE* fopen_in_search_path(const char* key, std::string& name) {
    int fd = open_regular_in_search_path(key, name);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "rb");
    if (!f) close(fd);
    return f;
}

bool directory_writable(const std::string& dir) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return access(dir.c_str(), W_OK) == 0;
}

static const std::string* first_writable(const char* key, std::vector<std::string>& dirs) {
    dirs = search_directories(key);
    for (const std::string& d : dirs)
        if (directory_writable(d)) return &d;
    return nullptr;
}

FILE* create_in_search_path(const char* key, const char* name) {
    std::vector<std::string> dirs;
    const std::string* d = first_writable(key, dirs);
    if (!d) return nullptr;
    path_buffer = *d + "/" + name;
    // Never a FIFO (the open would wait for a reader) nor a device; a link
    // is followed to the regular file it names.
    std::string resolved;
    if (check_output_target(path_buffer, resolved) != OutputTarget::usable) return nullptr;
    return std::fopen(resolved.c_str(), "w+b");
}

bool make_tga_directory() {
    std::vector<std::string> dirs;
    const std::string* d = first_writable("prd", dirs);
    if (!d) return false;
    path_buffer = *d + "/tga";
    struct stat st;
    if (stat(path_buffer.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    return mkdir(path_buffer.c_str(), 0777) == 0;
}

bool writable_osg_directory(std::string& name) {
    // An absolute name is the file's path, as for pictures and sounds.
    if (!name.empty() && name[0] == '/') return true;
    std::vector<std::string> dirs;
    const std::string* d = first_writable("osg", dirs);
    if (!d) return false;
    name = *d + "/" + name;
    return true;
}

TIFF* open_tiff_file(const std::string& path) { return tiff_over(open_regular_file(path), path); }

// The first regular file found is the one: null when the library cannot read it.
TIFF* open_tiff_in_search_path(std::string& name) {
    int fd = open_regular_in_search_path("prd", name);
    return tiff_over(fd, name);
}
