// The audio renderer called as the evaluator calls it, in a directory of its
// own: tables that cannot be had, the fade of a reversed event, a NaN mix.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/interpreter.h"
#include "core/lists.h"
#include "core/map.h"
#include "core/strings.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "geometry/transform_values.h"
#include "sound/audio_render.h"
#include "maps/map_utilities.h"
#include "sound/wave_file.h"
#include "test_support.h"

namespace {

class AudioRenderTest : public ::testing::Test {
protected:
    Interpreter* ip = test_interpreter();
    std::string old_dir, dir;

    void SetUp() override {
        reset_test_stacks(ip);
        char* cwd = getcwd(nullptr, 0);
        old_dir = cwd;
        std::free(cwd);
        char tmpl[] = "/tmp/zq_render_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // The first writable audio directory of the default list is ".".
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override {
        render_table_allocations_left = -1;
        reset_test_stacks(ip);
        ASSERT_EQ(chdir(old_dir.c_str()), 0);
        std::string cmd = "rm -rf " + dir;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    ListCell* cell(int type, const void* value, ListCell* next = nullptr) {
        return new_list_cell(type, static_cast<const unsigned char*>(value), next, ip);
    }
    ListCell* list_cell(ListCell* element, ListCell* next = nullptr) { return cell(Listtyp, &element, next); }
    // An event [[transf(scale, offset)], Map(value)]; with control, also a
    // control list [the Map, control].
    ListCell* event(double scale, double offset, double value, bool control = false, double to = 0.0) {
        Transform1 t{scale, offset};
        ListCell* chain = cell(Transform1typ, &t);
        unsigned char v[8];
        std::memcpy(v, &value, 8);
        MapNode* m = make_constant_map(Realtyp, v, ip);
        ListCell* controls = nullptr;
        if (control) {
            retain_map_node(m);
            unsigned char mv[8];
            store_map_value(mv, m);
            controls = list_cell(cell(Maptyp, mv, cell(Realtyp, &to)));
        }
        unsigned char mv[8];
        store_map_value(mv, m);
        return list_cell(chain, cell(Maptyp, mv, controls));
    }
    // raudio(name, 2, events): the error raised (0 when none) and whether a
    // Map was pushed.
    int render(const char* name, ListCell* events, bool* pushed) {
        reset_test_stacks(ip);
        StringHeader* s = make_string(name, ip);
        int32_t code = 2;
        unsigned char sv[8], lv[8];
        std::memcpy(sv, &s, 8);
        std::memcpy(lv, &events, 8);
        ArgSlot args[3] = {{static_cast<int16_t>(Stringtyp), sv}, {static_cast<int16_t>(Inttyp),
                           reinterpret_cast<unsigned char*>(&code)}, {static_cast<int16_t>(Listtyp), lv}};
        raudio_builtin(3, args, nullptr, nullptr, nullptr, ip);
        int error = ip->driver.error;
        *pushed = operand_count(ip->stacks) > 0;
        if (*pushed) {
            ValueDescriptor d = top_descriptor(ip->stacks);
            release_value(d.type, stack_address(ip->stacks, OPAND, static_cast<uint32_t>(d.offset)));
        }
        reset_test_stacks(ip);
        return error;
    }
    std::vector<int16_t> samples(const char* name) {
        SoundFile* s = wav_open(std::fopen(name, "rb"));
        std::vector<int16_t> out;
        if (!s) return out;
        EXPECT_TRUE(wav_load_samples(s));
        out.assign(s->channel_buffers[0], s->channel_buffers[0] + s->frames);
        wav_close(s);
        return out;
    }
    bool exists(const char* name) {
        struct stat st;
        return stat(name, &st) == 0;
    }
    int file_count() {
        std::string cmd = "exit $(ls -A " + dir + " | wc -l)";
        return WEXITSTATUS(std::system(cmd.c_str()));
    }
};

TEST_F(AudioRenderTest, TablesThatCannotBeHad) {
    // 0: the sound events fail; 1: the control events fail.
    for (int left : {0, 1}) {
        SCOPED_TRACE(left);
        render_table_allocations_left = left;
        bool pushed = true;
        EXPECT_EQ(render("t.wav", list_cell(event(0.01, 0, 0.5, true, 0.25)), &pushed), 266);
        EXPECT_FALSE(pushed);
        EXPECT_EQ(file_count(), 0);  // neither the file nor its temporary
    }
    render_table_allocations_left = -1;
    bool pushed = false;
    EXPECT_EQ(render("t.wav", list_cell(event(0.01, 0, 0.5, true, 0.25)), &pushed), 0);
    EXPECT_TRUE(pushed);
    EXPECT_EQ(samples("t.wav").size(), 441u);
}

TEST_F(AudioRenderTest, ReversedEventFadesBetweenItsEdges) {
    // transf(-1, 1) covers 0 .. 1 s backwards: the fade rises from 0 s and
    // falls to 1 s, never beyond the value itself.
    bool pushed = false;
    ASSERT_EQ(render("r.wav", list_cell(event(-1, 1, 0.5)), &pushed), 0);
    std::vector<int16_t> d = samples("r.wav");
    ASSERT_EQ(d.size(), 44100u);
    for (size_t s = 0; s < d.size(); ++s) {
        ASSERT_GE(d[s], 0) << s;
        ASSERT_LE(d[s], 16384) << s;
    }
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(d[110], static_cast<int16_t>(110 / 44100.0 / 0.005 * 0.5 * 32768));
    EXPECT_EQ(d[22050], 16384);
    EXPECT_EQ(d[44099], static_cast<int16_t>((1 - 44099 / 44100.0) / 0.005 * 0.5 * 32768));
}

TEST_F(AudioRenderTest, NaNMixGivesSilence) {
    bool pushed = false;
    ASSERT_EQ(render("n.wav", list_cell(event(0.01, 0, std::nan(""))), &pushed), 0);
    std::vector<int16_t> d = samples("n.wav");
    ASSERT_EQ(d.size(), 441u);
    for (int16_t v : d) ASSERT_EQ(v, 0);
}

TEST_F(AudioRenderTest, ExistingDefaultNamesAreKept) {
    // Default names of this second and of the next half hour (longer than
    // any run of the test, however loaded the machine) are taken already:
    // the render takes its own second's name with "_1" after it.
    constexpr long kTaken = 1801;
    long now = static_cast<long>(std::time(nullptr));
    for (long k = 0; k < kTaken; ++k) {
        std::string name = "snd" + std::to_string(now + k) + "_";
        FILE* f = std::fopen(name.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("taken", f);
        std::fclose(f);
    }
    bool pushed = false;
    ASSERT_EQ(render("", list_cell(event(0.01, 0, 0.5)), &pushed), 0);
    EXPECT_TRUE(pushed);
    long placeholders = 0;
    std::vector<std::string> others;
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        char text[8] = {};
        FILE* f = std::fopen((dir + "/" + name).c_str(), "rb");
        size_t n = f ? std::fread(text, 1, 7, f) : 0;
        if (f) std::fclose(f);
        if (n == 5 && std::strcmp(text, "taken") == 0)
            ++placeholders;
        else
            others.push_back(name);
    }
    closedir(d);
    EXPECT_EQ(placeholders, kTaken);
    ASSERT_EQ(others.size(), 1u);
    const std::string& made = others[0];
    ASSERT_GT(made.size(), 6u) << made;
    EXPECT_EQ(made.substr(0, 3), "snd") << made;
    EXPECT_EQ(made.substr(made.size() - 3), "__1") << made;
    long second = std::atol(made.substr(3).c_str());
    EXPECT_GE(second, now) << made;
    EXPECT_LT(second, now + kTaken) << made;
    EXPECT_EQ(samples(made.c_str()).size(), 441u);
}

}  // namespace
