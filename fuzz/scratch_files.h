// For the fuzz targets that hand their input to zq as a file: a scratch
// directory of their own as the working directory, and the input written
// there under a fixed name.
#pragma once
#include <tiffio.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/companion_path.h"
#include "core/startup.h"

// Points zq at the error messages of the fuzz build (ZQD) and at its
// helpers and module (they are where the build put them), makes a new
// directory under /tmp the working directory and sends zq's console output
// to /dev/null (it is not checked). Aborts when it cannot.
inline void enter_scratch_directory() {
    setenv("ZQD", ZQ_FUZZ_DATDIR, 1);
    set_companion_folder(ZQ_FUZZ_DATDIR);
    char dir[] = "/tmp/zqfuzzXXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) std::abort();
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
}

// Writes the input to `name` in the working directory; false when the file
// could not be written whole.
inline bool write_input(const char* name, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(name, "wb");
    if (!f) return false;
    const bool whole = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && whole;
}

// The interpreter of a target that reads picture files, libtiff's messages
// about broken files silenced (they would drown the fuzzer's own).
inline Interpreter* quiet_picture_interpreter() {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    static char arg0[] = "zq";
    static char* argv[] = {arg0, nullptr};
    return set_up_interpreter(1, argv);
}
