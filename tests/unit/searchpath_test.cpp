/*
 * Tests how build_search_lists turns the command line and the ZQ* environment variables into named
 * search lists, and how files are then found, opened and created through those lists. The fixture
 * saves and clears the five variables before each test and restores them afterwards, so each test
 * sees only what it sets itself.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/searchpath.h"

namespace {

// Builds the lists for a command line with the given environment, restoring
// the environment afterwards.
class SearchLists : public testing::Test {
protected:
    // Only variables that held a non-empty value are set again. The lists are then rebuilt from a
    // bare command line, so later code sees lists made from the restored environment.
    void TearDown() override {
        for (const char* v : {"ZQM", "ZQL", "ZQD", "ZQIMG", "ZQSHADER"}) unsetenv(v);
        for (auto& [k, v] : saved)
            if (!v.empty()) setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv = {const_cast<char*>("zq")};
        build_search_lists(1, argv.data(), "zq");
    }
    void SetUp() override {
        for (const char* v : {"ZQM", "ZQL", "ZQD", "ZQIMG", "ZQSHADER"}) {
            const char* s = std::getenv(v);
            saved.emplace_back(v, s ? s : "");
            unsetenv(v);
        }
    }
    // Puts the program name in as argv[0] and ends argv with a null pointer. argc counts only the
    // real strings, so build({"-L", "a"}) passes argc 3.
    void build(std::vector<std::string> args) {
        args.insert(args.begin(), "zq");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        build_search_lists(static_cast<int>(args.size()), argv.data(), "zq");
    }
    std::vector<std::pair<std::string, std::string>> saved;
};

// With no -M and no ZQM, the root is the working directory. The lib, img, aud and osg lists end
// with ". ~" but dat does not, and an unknown list name gives nullptr.
TEST_F(SearchLists, Defaults) {
    build({});
    char* cwd = getcwd(nullptr, 0);
    std::string root = cwd;
    std::free(cwd);
    EXPECT_EQ(search_root, root);
    EXPECT_STREQ(find_search_list("lib"), (root + "/lib . ~").c_str());
    EXPECT_STREQ(find_search_list("dat"), (root + "/dat").c_str());
    EXPECT_STREQ(find_search_list("prd"), (root + "/img . ~").c_str());
    EXPECT_STREQ(find_search_list("aup"), (root + "/aud . ~").c_str());
    EXPECT_STREQ(find_search_list("osg"), (root + "/osg . ~").c_str());
    EXPECT_EQ(find_search_list("nope"), nullptr);
}

// Each -L value is added in order and ZQL comes last. The file name a.zq is not an option and adds
// nothing.
TEST_F(SearchLists, OptionsComeBeforeTheVariable) {
    setenv("ZQL", "c", 1);
    build({"a.zq", "-L", "a", "-L", "b"});
    EXPECT_STREQ(find_search_list("lib"), "a b c");
    EXPECT_EQ(search_directories("lib"), (std::vector<std::string>{"a", "b", "c"}));
}

// -Lib selects the lib list and -AUDIO selects the aup list. A ';' inside a value separates
// directories just as a space does.
TEST_F(SearchLists, OptionsMatchByPrefix) {
    build({"-Lib", "x", "-AUDIO", "snd", "-I", "pics;more"});
    EXPECT_STREQ(find_search_list("lib"), "x");
    EXPECT_STREQ(find_search_list("aup"), "snd");
    EXPECT_EQ(search_directories("prd"), (std::vector<std::string>{"pics", "more"}));
}

TEST_F(SearchLists, RootFromOptionsOrVariable) {
    setenv("ZQM", "/envroot", 1);
    build({});
    EXPECT_STREQ(find_search_list("lib"), "/envroot/lib . ~");
    build({"-M", "/optroot"});
    EXPECT_EQ(search_root, "/optroot");  // ZQM is ignored when -M is given
    EXPECT_STREQ(find_search_list("dat"), "/optroot/dat");
}

TEST_F(SearchLists, VariableOnlyLists) {
    setenv("ZQSHADER", "/shaders", 1);
    build({});
    EXPECT_STREQ(find_search_list("shader"), "/shaders");
}

// A 1000-character value leaves a list of 255 characters.
TEST_F(SearchLists, LongValuesAreCut) {
    setenv("ZQD", std::string(1000, 'd').c_str(), 1);
    build({});
    EXPECT_EQ(std::string(find_search_list("dat")).size(), 255u);
}

TEST_F(SearchLists, CurrentDirectoryWinsAndWritableDirectories) {
    char tmpl[] = "/tmp/zqsearchXXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string sub = dir + "/lib";
    mkdir(sub.c_str(), 0777);
    std::ofstream(sub + "/f.zq") << "x";
    // The first directory does not exist, so finding f.zq must pass over it and rewrite name to
    // the path inside sub.
    build({"-L", dir + "/missing " + sub});
    std::string name = "f.zq";
    ASSERT_TRUE(find_in_search_path("lib", name));
    EXPECT_EQ(name, sub + "/f.zq");
    FILE* f = open_in_search_path("lib", "f.zq");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // A name that opens as written stays unchanged.
    std::string absolute = sub + "/f.zq";
    ASSERT_TRUE(find_in_search_path("lib", absolute));
    EXPECT_EQ(absolute, sub + "/f.zq");
    // The missing directory is not writable; the next one is.
    FILE* c = create_in_search_path("lib", "new.bin");
    ASSERT_NE(c, nullptr);
    std::fclose(c);
    // search_path_buffer holds the full path of the file that was just created.
    EXPECT_EQ(search_path_buffer(), sub + "/new.bin");
    EXPECT_FALSE(directory_writable(dir + "/missing"));
    std::string cmd = "rm -rf " + dir;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
