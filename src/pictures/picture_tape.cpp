#include "pictures/picture_tape.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/handler_io.h"
#include "core/interpreter.h"
#include "core/lists.h"
#include "core/output_files.h"
#include "core/searchpath.h"
#include "core/type_indices.h"
#include "pictures/image_maps.h"
#include "pictures/picture_sink.h"
#include "pictures/targa.h"
#include "pictures/shared/tiff_messages.h"
#include "pictures/tiff_writer.h"

TapeState tape;
int32_t renderer_picture_width = 0;
Interpreter* renderer_interpreter = nullptr;

namespace {

void free_rows() {
    for (auto& r : tape.rows) {
        std::free(r);
        r = nullptr;
    }
}

// The first directory of the image list the process may write into.
bool first_writable_image_directory(std::string& dir) {
    for (const std::string& d : search_directories("prd"))
        if (directory_writable(d)) {
            dir = d;
            return true;
        }
    return false;
}

std::string last_component(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string directory_part(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == 0) return "/";
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// An absolute picture name is the path of the picture (less ".tif"); a
// relative one is taken in the first writable image directory.
bool absolute_name(const std::string& name) { return !name.empty() && name[0] == '/'; }

// The Targa file being written: a scratch file, removed when the picture
// ends and, should the process be interrupted, by the signal handler.
TempFile targa_file;

// The "tga" folder when this picture made it (empty otherwise), and which
// folder it is: a picture that fails leaves no folder behind that it made,
// and never removes one that was there before it (or that replaced its own).
struct MadeFolder {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};
MadeFolder made_tga_folder;

bool make_tga_folder(const std::string& path) {
    made_tga_folder = MadeFolder{};
    if (mkdir(path.c_str(), 0777) != 0) return false;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) made_tga_folder = MadeFolder{path, st.st_dev, st.st_ino};
    return true;
}

// The picture failed: the folder it made goes, when it is still that folder
// and empty (rmdir leaves a folder that holds anything).
void remove_made_tga_folder() {
    struct stat st;
    if (!made_tga_folder.path.empty() && stat(made_tga_folder.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_dev == made_tga_folder.device && st.st_ino == made_tga_folder.inode)
        rmdir(made_tga_folder.path.c_str());
    made_tga_folder = MadeFolder{};
}

// Creates the temporary Targa file: a new file of a unique name, mode 0600,
// never an existing file or a link planted at some name. For a relative
// picture name it lies in the "tga" subdirectory of the first writable
// image directory, for an absolute one beside the picture (a hidden name).
FILE* create_temporary_targa(std::string& path) {
    std::string name = last_component(tape.picture_name);
    std::string templ;
    if (absolute_name(tape.picture_name)) {
        std::string dir = directory_part(tape.picture_name);
        templ = (dir == "/" ? "" : dir) + "/." + name + "_XXXXXX.tga";
    } else {
        std::string dir;
        if (!first_writable_image_directory(dir)) return nullptr;
        std::string tga = dir + "/tga";
        struct stat st;
        if (stat(tga.c_str(), &st) != 0) {
            if (!make_tga_folder(tga)) return nullptr;
        } else if (!S_ISDIR(st.st_mode)) {
            return nullptr;
        }
        templ = tga + "/" + name + "_XXXXXX.tga";
    }
    if (!targa_file.create_scratch(templ, 4, tape.picture_name + ".tif")) return nullptr;
    FILE* f = targa_file.take_stream("w+b");
    if (!f) {
        targa_file.discard();
        return nullptr;
    }
    path = targa_file.temp_path();
    return f;
}

// The path of <picture_name>.tif: as given for an absolute name, else in
// the first writable image directory. False when there is none.
bool final_tiff_path(std::string& final_path) {
    final_path = tape.picture_name + ".tif";
    if (absolute_name(final_path)) return true;
    std::string dir;
    if (!first_writable_image_directory(dir)) return false;
    final_path = dir + "/" + final_path;
    return true;
}

// Writes the picture as <picture_name>.tif: first into a new temporary file
// beside it (beside what a link there names), then renamed over the name.
// 0 when written; else the error (446: the name is not a regular file, 222:
// a write failed, the detail then says why; 401: any other step failed;
// nothing is then renamed) and in detail what to report with it.
int write_final_tiff(const unsigned char* picture, int32_t width, int32_t lines, std::string& detail) {
    std::string final_path;
    if (!final_tiff_path(final_path)) {
        detail = final_path;
        return 401;
    }
    detail = final_path;
    TempFile out;
    OutputStatus status = out.create_output(final_path);
    if (status == OutputStatus::refused) return kOutputRefused;
    if (status != OutputStatus::ok) return 401;
    // Little-endian ("II"), whatever the library's default for writing.
    TIFF* tif = TIFFFdOpen(out.fd(), out.temp_path().c_str(), "wl");
    if (!tif) return 401;
    out.take_fd();  // TIFFClose closes it
    bool ok;
    {
        // The library's complaints about each failed write are kept: the
        // picture's one error says what failed, and why when that is known.
        TiffMessageCapture messages;
        int failures = write_tiled_tiff(tif, picture, width, lines, tape.picture_channels == 4);
        ok = failures == 0 && TIFFFlush(tif) == 1;
        TIFFClose(tif);
        if (!ok) {
            const int cause = out.failure_cause();
            if (!cause) messages.report();
            detail = failed_write_detail(final_path, cause);
        }
    }
    if (!ok) return 222;  // out's destructor removes the temporary
    if (out.commit()) return 0;
    detail = final_path;
    return 401;
}

// Steps shared by the three forms once the channel rows hold the line.
void append_line(int32_t count, Interpreter* ip) {
    tape.row_length = count + (count & 1);
    if (tape.picture_channels == 3)
        tga_encode_line3(tape.temp, count, tape.rows, ip);
    else
        tga_encode_line4(tape.temp, count, tape.rows, ip);
    picture_sink_row(tape.rows);
    tga_update_height(tape.temp, tape.lines_written, ip);
}

// Whether a line may be appended; raises lines written when it may.
bool start_line(Interpreter* ip) {
    if (!ip || error_pending(ip) || !tape.temp || !tape.rows[0]) return false;
    ++tape.lines_written;
    return true;
}

int32_t channels_in_rows() { return tape.picture_channels == 3 ? 3 : 4; }

unsigned char byte_of(double v) {
    int32_t b = truncate_to_int32(v * 256.0);
    return static_cast<unsigned char>(b < 0 ? 0 : b > 255 ? 255 : b);
}

}  // namespace

void report_picture_write_error(Interpreter* ip) {
    if (tape.write_failed) return;
    tape.write_failed = true;
    if (!ip) return;
    std::string path;
    if (!final_tiff_path(path)) path = tape.picture_name + ".tif";
    report_error(ip, 222, failed_write_detail(path, targa_file.failure_cause()).c_str());
}

void inittape(int32_t width, int32_t height, Interpreter* ip) {
    tape.width = width;
    tape.write_failed = false;
    tape.lines_written = 0;
    tape.tiff_path.clear();
    if (error_pending(ip)) return;
    free_rows();
    tape.row_length = width + (width & 1);
    const int channels = channels_in_rows();
    for (int j = 0; j < channels; ++j) {
        // Zeroed, so the pad byte of an odd width is 0.
        tape.rows[j] = static_cast<unsigned char*>(std::calloc(tape.row_length > 0 ? tape.row_length : 1, 1));
        if (!tape.rows[j]) {
            free_rows();
            report_error(ip, 408);
            return;
        }
    }
    // The picture's name is looked at before anything is written: a
    // device, FIFO or directory there is refused and left as it is, and a
    // name too long to be opened again is not written at all.
    std::string final_path;
    std::string resolved;
    if (final_tiff_path(final_path)) {
        const OutputTarget target = check_output_target(final_path, resolved);
        if (target != OutputTarget::usable) {
            free_rows();
            report_error(ip, target == OutputTarget::refused ? kOutputRefused : 401, final_path.c_str());
            return;
        }
    }
    made_tga_folder = MadeFolder{};
    tape.temp = create_temporary_targa(tape.temp_path);
    if (!tape.temp) {
        remove_made_tga_folder();
        free_rows();
        std::string what = absolute_name(tape.picture_name) ? tape.picture_name + ".tif"
                                                            : "tga/" + last_component(tape.picture_name) + ".tga";
        report_error(ip, 401, what.c_str());
        return;
    }
    tga_write_header(tape.temp, width, height, channels, ip);
    if (!error_pending(ip)) picture_sink_begin(width, height);
}

void tapeline(const PixelCell* cells) {
    Interpreter* ip = renderer_interpreter;
    if (!start_line(ip)) return;
    int32_t count = renderer_picture_width;
    int32_t fill = count < tape.width ? count : tape.width;
    int32_t colour = channels_in_rows() < 3 ? channels_in_rows() : 3;
    for (int32_t i = 0; i < fill; ++i) {
        for (int j = 0; j < colour; ++j) tape.rows[j][i] = static_cast<unsigned char>(cells[i].channel[j] & 0xFF);
        if (channels_in_rows() == 4) tape.rows[3][i] = static_cast<unsigned char>(255 - (cells[i].channel[3] & 0xFF));
    }
    append_line(count, ip);
}

void tapeline_bytes(const unsigned char* pixels, int32_t count, Interpreter* ip) {
    if (!start_line(ip)) return;
    int32_t fill = count < tape.width ? count : tape.width;
    const int channels = channels_in_rows();
    for (int32_t i = 0; i < fill; ++i)
        for (int j = 0; j < channels; ++j) tape.rows[j][i] = pixels[static_cast<size_t>(i) * 4 + j];
    append_line(count, ip);
}

void tapeline_reals(const Real4* values, int32_t count, Interpreter* ip) {
    if (!start_line(ip)) return;
    int32_t fill = count < tape.width ? count : tape.width;
    const int channels = channels_in_rows();
    for (int32_t i = 0; i < fill; ++i) {
        const double v[4] = {values[i].x, values[i].y, values[i].z, values[i].w};
        for (int j = 0; j < channels; ++j) tape.rows[j][i] = byte_of(v[j]);
    }
    append_line(count, ip);
}

void endtape(Interpreter* ip) {
    tga_free_writer();
    free_rows();
    tape.tiff_path.clear();
    if (tape.temp) {
        std::vector<unsigned char> picture;
        int32_t width = 0, lines = 0;
        int code = 0;
        if (tape.write_failed) {
            // Reported: the lines that did reach the Targa make no picture.
        } else if (std::fflush(tape.temp) != 0) {
            report_picture_write_error(ip);
        } else if (std::rewind(tape.temp), !tga_read_picture(tape.temp, picture, width, lines, code)) {
            report_error(ip, code);
        } else if (width < 1 || lines < 1) {
            // No line reached the file: there is no picture to write.
            if (!error_pending(ip)) report_error(ip, 409);
        } else {
            std::string detail;
            if (int code = write_final_tiff(picture.data(), width, lines, detail))
                report_error(ip, code, detail.c_str());
            else
                tape.tiff_path = detail;
        }
        std::fclose(tape.temp);
        tape.temp = nullptr;
        // The Targa is this picture's own new file: it goes whether the
        // picture was made or not.
        if (!targa_file.discard() && !error_pending(ip))
            std::printf("could not delete %s, %s\n", tape.temp_path.c_str(), std::strerror(errno));
        // A picture that was not made leaves no folder it made; one that
        // was keeps its folder for the next.
        if (tape.tiff_path.empty()) remove_made_tga_folder();
        made_tga_folder = MadeFolder{};
    }
    picture_sink_end();
}

MapNode* make_picture_map(Interpreter* ip) {
    if (tape.tiff_path.empty()) return nullptr;
    return make_image_file_map_at(tape.tiff_path, tape.width, tape.lines_written, IMAGE_COLOUR, ip);
}

void push_picture_map(Interpreter* ip) {
    if (MapNode* m = make_picture_map(ip)) {
        push_value(ip, Maptyp, &m);
    } else if (!error_pending(ip)) {
        ListCell* none = nullptr;
        push_value(ip, Listtyp, &none);
    }
}
