/*
 * Tests how report_error prints a reported error and records its code in the driver. The printed
 * line holds a bell, the main thread or the work thread's number, the code right-aligned in three
 * places, the message read from the message file and any detail, followed by an echo of the source
 * text around the current position. Each test starts from a driver with no error, text or
 * position, and ends with the interpreter set back to the main thread. The message tests show that
 * messages are loaded by load_error_messages and not read from the file again.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/errors.h"
#include "core/interpreter.h"
#include "test_support.h"

namespace {

class Errors : public testing::Test {
protected:
    void SetUp() override {
        ip = test_interpreter();
        d = &ip->driver;
        d->error = 0;
        d->text = nullptr;
        d->position = 0;
    }
    // Restoring is_main and thread_number matters because WorkThreadFormat changes them, and later
    // tests expect the main-thread format.
    void TearDown() override {
        d->error = 0;
        d->text = nullptr;
        d->position = 0;
        ip->is_main = 1;
        ip->thread_number = -1;
    }
    std::string message(int code) {
        char buf[128];
        read_error_message(code, buf, sizeof buf);
        return buf;
    }
    Interpreter* ip = nullptr;
    Driver* d = nullptr;
};

TEST_F(Errors, MainThreadFormatWithAndWithoutDetail) {
    std::string m = message(164);
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(capture_stdout([&] { report_error(*d, 164, "nofile"); }),
              "\amain thread; error 164: " + m + " nofile\n");
    EXPECT_EQ(d->error, 164);
    // The code is padded to three places: 20 prints as " 20", while 164 fills the width.
    EXPECT_EQ(capture_stdout([&] { report_error(*d, 20); }), "\amain thread; error  20: " + message(20) + "\n");
    EXPECT_EQ(d->error, 20);
}

TEST_F(Errors, WorkThreadFormat) {
    ip->is_main = 0;
    ip->thread_number = 2;
    EXPECT_EQ(capture_stdout([&] { report_error(*d, 20); }), "\awork thread 2; error  20: " + message(20) + "\n");
    ip->thread_number = -1;  // the GL thread's interpreter
    EXPECT_EQ(capture_stdout([&] { report_error(*d, 20); }), "\awork thread -1; error  20: " + message(20) + "\n");
}

TEST_F(Errors, MessageTextIsNotAFormat) {
    // A detail with conversions in it is printed as it stands.
    EXPECT_EQ(capture_stdout([&] { report_error(*d, 164, "%s%n%d"); }),
              "\amain thread; error 164: " + message(164) + " %s%n%d\n");
}

// With position 0 nothing is echoed; up to 80 the text from its start to the position is echoed;
// past 80 only the last 80 characters before it are, so position 100 echoes characters 20 to 99.
TEST_F(Errors, EchoWindow) {
    std::string line(150, 'x');
    for (int i = 0; i < 150; ++i) line[i] = static_cast<char>('a' + i % 26);
    d->text = line.c_str();
    struct Case {
        int position;
        std::string echoed;
    } cases[] = {
        {0, ""},
        {5, line.substr(0, 5) + "\n"},
        {80, line.substr(0, 80) + "\n"},
        {100, line.substr(20, 80) + "\n"},
    };
    for (const Case& c : cases) {
        d->position = c.position;
        std::string out = capture_stdout([&] { report_error(*d, 20); });
        std::string head = "\amain thread; error  20: " + message(20) + "\n";
        EXPECT_EQ(out, head + c.echoed) << c.position;
    }
}

// A code with no message in the file reads as an empty string.
TEST_F(Errors, CodesBeyondTheFileAreEmpty) { EXPECT_EQ(message(9999), ""); }

TEST_F(Errors, MissingMessageFile) {
    // The messages are read at start; a name that exists nowhere stands for
    // a file missing then.
    char saved_base[32];
    // The message file's name is the base name followed by "err.dat", as "nosucherr.dat" in the
    // expected text shows.
    std::memcpy(saved_base, program_base_name, sizeof saved_base);
    std::strcpy(program_base_name, "nosuch");
    load_error_messages();
    EXPECT_EQ(message(20), "I/O error at opening errormessage file nosucherr.dat ");
    EXPECT_EQ(capture_stdout([&] { report_error(*d, 20, "x"); }),
              "\amain thread; error  20: I/O error at opening errormessage file nosucherr.dat x\n");
    std::memcpy(program_base_name, saved_base, sizeof saved_base);
    // Reloading under the saved name gives later tests the real messages again.
    load_error_messages();
    EXPECT_EQ(message(20), "stack opand full: too many operand values");
}

TEST_F(Errors, MessagesAreReadOnceAtStart) {
    // Once read, the file is not opened again: a message file that goes
    // (or, alike, no descriptor left to open it) changes no message.
    const std::string before = message(20);
    ASSERT_EQ(before, "stack opand full: too many operand values");
    char saved_base[32];
    std::memcpy(saved_base, program_base_name, sizeof saved_base);
    // Without a call to load_error_messages, the changed name leaves every message as it was.
    std::strcpy(program_base_name, "nosuch");
    EXPECT_EQ(message(20), before);
    EXPECT_EQ(message(9999), "");
    std::memcpy(program_base_name, saved_base, sizeof saved_base);
}

}  // namespace
