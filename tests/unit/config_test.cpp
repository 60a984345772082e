/*
 * Tests the configuration-file parser. Each case writes text to a temporary file, captures what
 * parsing prints, and checks the order of registered variables, the messages for unknown names,
 * missing arguments and out-of-range arguments, and the values left in the globals. The fixture
 * resets defaults and re-registers variables before and after each test, so settings from one test
 * never reach the next.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/config.h"

namespace {

// Parses text as a configuration file and returns what it printed.
std::string parse(const std::string& text) {
    FILE* f = std::tmpfile();
    std::fputs(text.c_str(), f);
    // fputs leaves the file position at the end, so without the rewind the parser would read
    // nothing.
    std::rewind(f);
    // Capture must begin before parsing so every message the parser prints ends up in the returned
    // string.
    testing::internal::CaptureStdout();
    parse_configuration_file(f);
    return testing::internal::GetCapturedStdout();
}

class ConfigFile : public testing::Test {
protected:
    void SetUp() override {
        reset_configuration_defaults();
        register_configuration_variables();
    }
    void TearDown() override {
        reset_configuration_defaults();
        register_configuration_variables();
    }
};

TEST_F(ConfigFile, RegistersVariablesInOrder) {
    const char* names[] = {"maxtypes", "opand", "opadr", "optor", "hashadr", "idval", "idtxt",
                           "frames", "prefram", "glbadr", "glbval", "glbtxt", "locsymnb",
                           "glbsymnb", "echo", "maxpars", "zqtiffpool", "zqtiffiles"};
    ASSERT_EQ(config_var_count(), 18);
    for (int i = 0; i < 18; ++i) EXPECT_STREQ(config_var(i)->name, names[i]);
}

TEST_F(ConfigFile, Messages) {
    struct Case {
        const char* text;
        const char* printed;
    } cases[] = {
        {"maxtypes 7\n", "configuration file: maxtypes argument out of limits 8 - 100000\n"},
        {"opand 1e6\n", "configuration file: opand argument out of limits 100 - 8000000\n"},
        {"foo 3\n", "configuration file: foo not recognised\n"},
        {"echo\n", "configuration file: echo without argument\n"},
        {"echo 2\n", "configuration file: echo argument out of limits 0 - 1\n"},
        {"# maxtypes 7\n\n   \n", ""},
        {"maxpars = 32\r\n", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.printed) << c.text;
}

TEST_F(ConfigFile, ValuesAndDefaults) {
    // A rejected line prints a message and leaves its variable at its default, so maxtypes stays
    // 64. The line "maxpars = 32\r\n" shows that an '=' and a trailing carriage return are both
    // accepted.
    EXPECT_EQ(parse("maxtypes 7\nlocsymnb 16\nopand 1e6\nmaxpars = 32\r\necho 1\nglbval 100\n"), 
              "configuration file: maxtypes argument out of limits 8 - 100000\n"
              "configuration file: opand argument out of limits 100 - 8000000\n");
    EXPECT_EQ(maxtypes, 64);
    EXPECT_EQ(locsymnb, 16);
    EXPECT_EQ(stack_capacity[0], 40000);
    EXPECT_EQ(maxpars, 32);
    EXPECT_EQ(echo_config, 1);
    EXPECT_EQ(stack_capacity[9], 100);
}

TEST_F(ConfigFile, LaterLinesWin) {
    // When a name appears twice, the later line's value is the one kept: 30.
    parse("maxpars 20\nmaxpars 30\n");
    EXPECT_EQ(maxpars, 30);
}

}  // namespace
