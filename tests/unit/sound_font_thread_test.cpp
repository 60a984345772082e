// Sound fonts loaded and sound maps opened and released by several threads
// at once while another thread reads the font table: every load gets an
// index of its own, holding its own file, the table never grows past its
// size, and a reader finds every entry below the count complete. Run under
// ThreadSanitizer by ./test.sh (the name holds "Thread") and under ASan,
// where a load past the last entry writes out of bounds.
//
// The test fills the process's table (entries are never removed): no other
// test of this binary loads sound fonts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base_types.h"
#include "core/strings.h"
#include "core/startup.h"
#include "sound/sound_maps.h"
#include "sound/wave_file.h"
#include "picture_test_support.h"

using namespace pictures;

namespace {

constexpr int kFiles = 6;
int32_t frames_of(int file) { return 50 + 13 * file; }
std::string file_name(int file) {
    char name[16];
    std::snprintf(name, sizeof name, "f%d.wav", file);
    return name;
}

bool write_mono_wave(const std::string& path, int32_t frames) {
    FILE* f = std::fopen(path.c_str(), "wb");
    SoundFile* w = f ? wav_create(f, 1, 8000.0, 2, 0) : nullptr;
    if (!w) {
        if (f) std::fclose(f);
        return false;
    }
    std::vector<int16_t> samples(static_cast<size_t>(frames), 1000);
    bool ok = wav_write(w, samples.data(), samples.size() * sizeof(int16_t));
    return wav_close(w) && ok;
}

class SoundFontThreads : public PictureTest {};

TEST_F(SoundFontThreads, LoadsAtOnceFillTheTableOnceEachAndNoFurther) {
    for (int k = 0; k < kFiles; ++k)
        ASSERT_TRUE(write_mono_wave(file_name(k), frames_of(k)));
    Overload* chain = chain_of("opensoundfont");
    Overload* sound_chain = chain_of("opensound");
    ASSERT_NE(chain, nullptr);
    ASSERT_NE(sound_chain, nullptr);
    const int base = sound_font_count.load();
    ASSERT_LT(base, kMaxSoundFonts);

    constexpr int kThreads = 8;
    struct Loaded {
        int32_t index;
        int file;
    };
    std::vector<std::vector<Loaded>> loaded(kThreads);
    std::vector<int> refused(kThreads, 0);
    std::vector<Interpreter*> ips;
    for (int t = 0; t < kThreads; ++t) {
        ips.push_back(create_interpreter(new Interpreter, false, t + 1));
        init_interpreter(ips.back(), false);
    }
    std::atomic<bool> loading{true};
    int incomplete = 0;
    capture_stdout([&] {
        // Reads every published entry while the loads go on.
        std::thread reader([&] {
            while (loading.load()) {
                int n = sound_font_count.load();
                for (int i = 0; i < n; ++i) {
                    const SoundFile* s = sound_font_table[i];
                    if (!s || !s->channel_buffers || s->frames < frames_of(0) || s->frames > frames_of(kFiles - 1))
                        ++incomplete;
                }
            }
        });
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                Interpreter* ip = ips[t];
                // Each thread loads until the table refuses it twice.
                for (int i = 0; refused[t] < 2; ++i) {
                    int file = (t + i) % kFiles;
                    reset_test_stacks(ip);
                    StringHeader* name = make_string(file_name(file).c_str(), ip);
                    push_value(ip, Stringtyp, &name);
                    call_builtin(ip, 1, chain, 0);
                    if (ip->driver.error) {
                        EXPECT_EQ(ip->driver.error, 266);
                        ++refused[t];
                    } else if (operand_count(ip->stacks) == 1) {
                        ValueDescriptor d = top_descriptor(ip->stacks);
                        EXPECT_EQ(d.type, Inttyp);
                        loaded[t].push_back(
                            {read_int(stack_address(ip->stacks, OPAND, static_cast<uint32_t>(d.offset))), file});
                    }
                    reset_test_stacks(ip);
                    // A sound map over the same file, opened and released
                    // beside the loads of the other threads.
                    name = make_string(file_name(file).c_str(), ip);
                    push_value(ip, Stringtyp, &name);
                    call_builtin(ip, 1, sound_chain, 0);
                    EXPECT_EQ(ip->driver.error, 0);
                    if (operand_count(ip->stacks) == 1) {
                        ValueDescriptor d = top_descriptor(ip->stacks);
                        MapNode* m = d.type == Maptyp
                                         ? map_node_of(stack_address(ip->stacks, OPAND, static_cast<uint32_t>(d.offset)))
                                         : nullptr;
                        EXPECT_TRUE(m && reinterpret_cast<SoundMapBlock*>(m->private_block)->frames == frames_of(file));
                    }
                    release_operands(ip->stacks);
                    reset_test_stacks(ip);
                }
            });
        for (std::thread& th : threads) th.join();
        loading.store(false);
        reader.join();
    });

    EXPECT_EQ(incomplete, 0) << "the reader saw entries below the count that were not in place";
    EXPECT_EQ(sound_font_count.load(), kMaxSoundFonts);
    std::set<int32_t> indices;
    size_t total = 0;
    for (int t = 0; t < kThreads; ++t) {
        total += loaded[t].size();
        for (const Loaded& l : loaded[t]) {
            EXPECT_TRUE(indices.insert(l.index).second) << "index " << l.index << " handed out twice";
            ASSERT_GE(l.index, base);
            ASSERT_LT(l.index, kMaxSoundFonts);
            EXPECT_EQ(sound_font_table[l.index]->frames, frames_of(l.file)) << "index " << l.index;
        }
    }
    EXPECT_EQ(total, static_cast<size_t>(kMaxSoundFonts - base));
    for (Interpreter* ip : ips) {
        destroy_interpreter(ip);
        delete ip;
    }
}

}  // namespace
