// Numbered errors. report_error prints the message of the code from the
// error-message file and sets the interpreter's error state; it unwinds
// nothing itself.
#pragma once

struct Driver;

void report_error(Driver& d, int code, const char* detail = nullptr);
// The message line for a code, as read from the error-message file.
void read_error_message(int code, char* out, int size);
// Base name of the program ("zq"): names the error file, configuration file ...
extern char program_base_name[32];
