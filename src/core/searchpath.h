// Directory search lists (scripts, data, images, audio, ...) built once at
// start-up from command-line options, environment variables and defaults, and
// the lookups every module uses to open, find or create its files.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "core/regular_file.h"

typedef struct tiff TIFF;

struct SearchList {
    std::string key;
    std::string text;  // directories separated by blanks or ';'
};

// Root directory and the ten lists, built by build_search_lists.
extern std::string search_root;

// Appends the value after every item i (1..argc-2) that begins with option.
bool collect_option(std::string& list, int argc, char** argv, const char* option);
// Builds the root and the lists; base is the program's base name ("zq").
void build_search_lists(int argc, char** argv, const char* base);
// The list text for a key, or nullptr.
const char* find_search_list(const char* key);
// The directories of a list in order.
std::vector<std::string> search_directories(const char* key);
// The last path composed by the lookups below on the calling thread.
const std::string& search_path_buffer();

// Opens "dir/name" for reading along the list (the current directory is not tried).
FILE* open_in_search_path(const char* key, const char* name);
// True when path names a regular file the process may read (opened and
// closed by open_regular_file), or one it has no descriptor left to open.
bool readable_regular_file(const std::string& path);
// Finds a readable regular file under its own name or along the list; on
// success along the list name is rewritten to the path found.
bool find_in_search_path(const char* key, std::string& name);
// Finds as find_in_search_path does and opens what it finds in the same
// step: the stream read is the regular file that was found. Null when none.
FILE* fopen_in_search_path(const char* key, std::string& name);
// Opens "dir/name" in the first writable directory of the list ("w+b");
// null when what the name resolves to exists and is not a regular file, or
// when the path is too long to be opened again.
FILE* create_in_search_path(const char* key, const char* name);
// Makes sure "tga" exists under the first writable image directory; the
// path of it is left in the path buffer.
bool make_tga_directory();
// Rewrites a relative name to "dir/name" with the first writable
// scene-export directory (false when there is none); an absolute name is
// kept as the file's path.
bool writable_osg_directory(std::string& name);
// True when the process may write into the directory (a missing one is not writable).
bool directory_writable(const std::string& dir);
// Opens an image file with the TIFF library, read-only: the name as it
// stands (relative to the current directory, or absolute), else along the
// image list. On success name is the path opened. Null when not found or
// when the TIFF library cannot open it.
TIFF* open_tiff_in_search_path(std::string& name);
// Opens the file at path (no search) with the TIFF library, read-only, when
// it is a regular file; null otherwise.
TIFF* open_tiff_file(const std::string& path);
