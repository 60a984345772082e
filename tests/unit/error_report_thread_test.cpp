// Errors reported by several threads at once: each report reaches stdout
// whole, its lines never cut by another thread's. Run under
// ThreadSanitizer by ./test.sh (the name holds "Thread").
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/interpreter.h"
#include "core/startup.h"
#include "test_support.h"

namespace {

TEST(ErrorReportThreads, ReportsOfThreadsAtOnceStayWhole) {
    test_interpreter();
    constexpr int kThreads = 8, kReports = 300;
    std::vector<Interpreter*> ips;
    for (int t = 0; t < kThreads; ++t) {
        ips.push_back(create_interpreter(new Interpreter, false, t + 1));
        init_interpreter(ips.back(), false);
    }
    std::string out = capture_stdout([&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                std::string detail = "nosuch" + std::to_string(t + 1);
                for (int i = 0; i < kReports; ++i) {
                    report_error(ips[t], 127, detail.c_str());
                    ips[t]->driver.error = 0;
                }
            });
        for (std::thread& th : threads) th.join();
    });
    // The message as this run finds it (the message file, or the note that
    // it cannot be read), without its trailing blanks, as a report with a
    // detail prints it.
    char message[160];
    read_error_message(127, message, sizeof message);
    std::string text = message;
    while (text.size() > 1 && text.back() == ' ') text.pop_back();
    std::map<std::string, int> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) ++lines[line];
    for (int t = 1; t <= kThreads; ++t) {
        std::string want =
            "\awork thread " + std::to_string(t) + "; error 127: " + text + " nosuch" + std::to_string(t);
        EXPECT_EQ(lines[want], kReports) << "thread " << t;
        lines.erase(want);
    }
    EXPECT_TRUE(lines.empty()) << lines.size() << " cut or mixed lines, the first: " << lines.begin()->first;
    for (Interpreter* ip : ips) {
        destroy_interpreter(ip);
        delete ip;
    }
}

}  // namespace
