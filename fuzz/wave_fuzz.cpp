// Fuzz target of the WAVE reader: the bytes as a file, read as a plain and
// as an extensible header (with the reason of a refusal); a file that
// opens is loaded and sampled.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "sound/wave_file.h"

namespace {

FILE* stream_of(const uint8_t* data, size_t size) {
    FILE* f = std::tmpfile();
    if (!f) return nullptr;
    if (size > 0 && std::fwrite(data, 1, size, f) != size) {
        std::fclose(f);
        return nullptr;
    }
    std::rewind(f);
    return f;
}

void exercise(SoundFile* s) {
    if (!s) return;
    if (s->frames < (1 << 20)) wav_load_samples(s);
    for (int64_t k : {int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{s->frames} - 1, int64_t{s->frames}})
        for (int c = 0; c < 3; ++c) (void)wav_read_sample(s, k, c);
    float a, w;
    wav_read_pair(s, 0, &a, &w);
    wav_close(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reasons of refusals are built as well.
    std::string why;
    exercise(wav_open(stream_of(data, size), &why));
    exercise(wav_open_extensible(stream_of(data, size), &why));
    return 0;
}
