// Commands run by the shell, as system() runs them, except that a shell
// that could not be started is told apart from one that ran and ended with
// 127: the C library says both the same way.
#pragma once

// Runs `/bin/sh -c command` and waits for it, SIGINT and SIGQUIT ignored
// by zq meanwhile (they go to the command, as at a terminal). Returns the
// wait status; -1 with the reason in *error (an errno value) when no shell
// could be started, -1 with *error 0 when its status could not be had.
int run_shell(const char* command, int* error);
