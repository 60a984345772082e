// Choosing a file to open and cutting a path to its base name.
#pragma once
#include <string>

struct Interpreter;

// Asks the user for a file to open and returns its whole path, or "" when
// the user cancels or the dialog fails. `start_dir` is the directory under
// the search root to start in ("media", "img") when it exists.
//
// With zenity on PATH, DISPLAY set and a terminal on stdin (or with
// ZQDIALOG=zenity) the choice is made in zenity's file selection, run by
// fork and exec without a shell; otherwise (or with ZQDIALOG=console) the
// question is put on the console and read from stdin on the calling thread:
// an empty line or the end of input cancels, a relative answer is made
// absolute against the current directory, and an answer whose directory
// does not exist is refused and asked again.
//
// The console question is never put on the GL thread: the main console
// reads stdin at the same time and would take the answer as a statement.
// There, without zenity, error 437 is raised on `ip` and false returned;
// when zenity cannot be started (no pipe or no process for it), error 452;
// otherwise true with the path (or "") in `path`.
bool choose_file(const char* start_dir, Interpreter* ip, std::string& path);

// The base name of a path: the text after the last '\' or '/' up to (not
// including) the last '.' after it; the whole rest when there is no such
// '.'.
std::string name_from_filename(const std::string& path);
