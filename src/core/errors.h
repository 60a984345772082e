// Numbered errors. report_error prints the message of the code from the
// error-message file and sets the interpreter's error state; it unwinds
// nothing itself.
#pragma once

struct Driver;

void report_error(Driver& d, int code, const char* detail = nullptr);
// The message line for a code, from the error-message file.
void read_error_message(int code, char* out, int size);
// Reads the error-message file, at start (after the search lists are
// built; again only in tests): from then on every message comes from what
// was read, however few descriptors are left. A file that cannot be opened
// then gives the opening error's text for every code. Before this runs,
// each message is read from the file when it is needed.
void load_error_messages();
// Base name of the program ("zq"): names the error file, configuration file ...
extern char program_base_name[32];
// True once an error was reported on the main thread while it read its
// script files or a standard input that is not a terminal: the process then
// ends with status 1, so that a batch run can see that it failed. Errors at
// an interactive console and on work threads do not count.
bool main_input_failed();
