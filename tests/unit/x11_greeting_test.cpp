// zq's reading of an X server's answer to its connection setup, and the
// display names it leaves to Xlib. The answers are made here byte for byte,
// as a server sends them in this machine's byte order.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gl/x11_greeting.h"

namespace {

std::vector<uint8_t> answer(uint8_t status, uint8_t second, uint16_t words, const std::string& data) {
    std::vector<uint8_t> bytes(8, 0);
    bytes[0] = status;
    bytes[1] = second;
    const uint16_t major = 11;
    std::memcpy(&bytes[2], &major, 2);
    std::memcpy(&bytes[6], &words, 2);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

// A reason padded to whole words, as the server sends it.
std::string padded(std::string s) {
    s.resize((s.size() + 3) / 4 * 4, '\0');
    return s;
}

uint16_t words_of(const std::string& s) { return static_cast<uint16_t>(padded(s).size() / 4); }

ServerAnswer read_answer(const std::vector<uint8_t>& bytes, std::string& reason) {
    int p[2];
    if (pipe(p) != 0) return ServerAnswer::NotTried;
    EXPECT_EQ(write(p[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(p[1]);
    ServerAnswer a = read_setup_answer(p[0], reason);
    close(p[0]);
    return a;
}

TEST(X11Greeting, AnswersAreReadWholeAndReasonsComeAsOneLine) {
    const std::string cookie = "Invalid MIT-MAGIC-COOKIE-1 key\n";
    const std::string lines = "No protocol\r\nspecified\x01 at all\n";
    const std::string asked = "Authorization required, but no authorization protocol specified\n";
    const std::string long_reason(1000, 'x');
    // 399 bytes, then a two-byte character that the cut at 400 would split.
    const std::string split = std::string(399, 'a') + "\xc3\xa9" + std::string(20, 'b');
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        ServerAnswer want;
        std::string reason;
    };
    const Case cases[] = {
        {"failed, its reason's length in the second byte",
         answer(0, static_cast<uint8_t>(cookie.size()), words_of(cookie), padded(cookie)), ServerAnswer::Refused,
         "Invalid MIT-MAGIC-COOKIE-1 key"},
        {"failed, controls inside the reason",
         answer(0, static_cast<uint8_t>(lines.size()), words_of(lines), padded(lines)), ServerAnswer::Refused,
         "No protocol  specified  at all"},
        {"failed, only its reason's length of the data", answer(0, 3, 2, "Too many"), ServerAnswer::Refused,
         "Too"},
        {"failed, a reason's length past the data sent", answer(0, 200, 2, "Too many"), ServerAnswer::Refused,
         "Too many"},
        {"failed, no reason", answer(0, 0, 0, ""), ServerAnswer::Refused, "no reason given"},
        {"authenticate, the reason padded with zeros", answer(2, 0, words_of(asked), padded(asked)),
         ServerAnswer::Refused, "Authorization required, but no authorization protocol specified"},
        {"authenticate, a long reason cut", answer(2, 0, 250, long_reason), ServerAnswer::Refused,
         std::string(400, 'x') + "..."},
        {"authenticate, cut before a character, not inside it", answer(2, 0, 106, padded(split)),
         ServerAnswer::Refused, std::string(399, 'a') + "..."},
        {"success", answer(1, 0, 3, std::string(12, '\x07')), ServerAnswer::Accepted, ""},
        {"the head cut short", {0, 5, 11, 0}, ServerAnswer::Unreachable, ""},
        {"nothing at all", {}, ServerAnswer::Unreachable, ""},
        {"the data cut short", answer(0, 8, 2, "Too"), ServerAnswer::Unreachable, ""},
        {"success cut short", answer(1, 0, 3, std::string(11, '\0')), ServerAnswer::Unreachable, ""},
        {"no status of the protocol", answer(7, 0, 1, "abcd"), ServerAnswer::Unreachable, ""},
    };
    for (const Case& c : cases) {
        std::string reason;
        EXPECT_EQ(read_answer(c.bytes, reason), c.want) << c.what;
        EXPECT_EQ(reason, c.reason) << c.what;
    }
}

// Names with a protocol, a socket's path, a DECnet or IPv6 host, or that
// Xlib would not take either: zq does not connect, Xlib alone tries them.
TEST(X11Greeting, NamesZqDoesNotParseAreLeftToXlib) {
    for (const char* name : {"unix/:0", "tcp/localhost:0", "/tmp/launch/org.x:0", "host::0", "[::1]:0", ":",
                             ":x", ":0.", ":0.x", ":0x", "nocolon", ":99999"}) {
        DisplayGreeting g = greet_display(name);
        EXPECT_EQ(g.answer, ServerAnswer::NotTried) << name;
        EXPECT_EQ(g.fd, -1) << name;
    }
    EXPECT_EQ(greet_display(nullptr).answer, ServerAnswer::NotTried);
}

}  // namespace
