// Fuzz target of the reading of an X server's answer to zq's connection
// setup (src/gl/x11_greeting.h): the bytes as the server's answer, in this
// machine's byte order. A refusal's reason must come out as one short line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "gl/x11_greeting.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = std::tmpfile();
    if (!f) return 0;
    if (size > 0 && std::fwrite(data, 1, size, f) != size) {
        std::fclose(f);
        return 0;
    }
    std::fflush(f);
    std::rewind(f);
    std::string reason;
    ServerAnswer answer = read_setup_answer(fileno(f), reason);
    std::fclose(f);
    if (answer == ServerAnswer::NotTried) __builtin_trap();
    if (answer != ServerAnswer::Refused) {
        if (!reason.empty()) __builtin_trap();
        return 0;
    }
    if (reason.empty() || reason.size() > 403 || reason.front() == ' ' || reason.back() == ' ') __builtin_trap();
    for (unsigned char c : reason)
        if (c < 0x20 || c == 0x7f) __builtin_trap();
    return 0;
}
