/*
 * Carries out the first exchange of the X11 protocol on a socket of its own. greet_display parses
 * the display name, connects in the order libxcb uses (abstract socket, socket file, TCP), picks
 * the authority file's key for the connected address, sends the setup request and classifies the
 * server's reply. On Accepted the open socket is handed back in the greeting; on any other answer
 * it is closed. A name it cannot parse, or a best key it cannot build, gives NotTried, leaving the
 * display to Xlib.
 */
#include "gl/x11_greeting.h"

#include <X11/Xauth.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

// The socket is found and the key chosen as libxcb (under Xlib) does, so
// that the answer heard here is the one Xlib's own connection gets next.

namespace {

// Display n listens on TCP port 6000 + n.
constexpr int kTcpPortBase = 6000;
// The largest display number whose port still fits in 16 bits: 59535.
constexpr int kLastDisplayNumber = 65535 - kTcpPortBase;
// Family codes of Internet and IPv6 addresses in authority file entries.
constexpr unsigned short kFamilyInternet = 0;
constexpr unsigned short kFamilyInternet6 = 6;
// Version 11.0 is sent in the setup request.
constexpr uint16_t kProtocolMajor = 11;
constexpr uint16_t kProtocolMinor = 0;
// The first byte of the server's setup reply.
constexpr uint8_t kSetupFailed = 0;
constexpr uint8_t kSetupSuccess = 1;
constexpr uint8_t kSetupAuthenticate = 2;
// A reason longer than this is cut (a refusal's reason is one line of
// zq's, and servers give a sentence).
constexpr size_t kLongestReason = 400;

// The order these names are given to XauGetBestAuthByAddr ranks them.
const char kCookieKey[] = "MIT-MAGIC-COOKIE-1";
const char kXdmKey[] = "XDM-AUTHORIZATION-1";

// "[host]:number[.screen]". False for what Xlib alone handles: a protocol or
// a socket's path before the host (a '/'), a DECnet or IPv6 host (a ':' or
// '[' in it), a number past the TCP ports.
bool parse_display_name(const std::string& name, std::string& host, int& number) {
    // Examples: ":0.1" gives host "" and number 0; "unix:3" gives host "unix" and number 3;
    // "host::0" fails because the host part keeps a ':'.
    if (name.find('/') != std::string::npos) return false;
    size_t colon = name.rfind(':');
    if (colon == std::string::npos) return false;
    host = name.substr(0, colon);
    if (host.find_first_of(":[") != std::string::npos) return false;
    size_t i = colon + 1;
    long value = 0;
    size_t digits = 0;
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i, ++digits) {
        value = value * 10 + (name[i] - '0');
        // Checking after each digit stops long digit strings from overflowing: ":70000" fails at
        // 70000 > 59535.
        if (value > kLastDisplayNumber) return false;
    }
    if (digits == 0) return false;
    if (i < name.size()) {
        if (name[i] != '.') return false;
        size_t screen_digits = 0;
        for (++i; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) ++screen_digits;
        if (screen_digits == 0 || i != name.size()) return false;
    }
    number = static_cast<int>(value);
    return true;
}

// An abstract name starts with the NUL left by zero-initialisation and its length counts only the
// name's bytes; a file path gets the whole structure, its terminator guaranteed by the >= check.
int connect_unix(const std::string& path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    size_t offset = abstract ? 1 : 0;
    if (offset + path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    socklen_t length = static_cast<socklen_t>(abstract ? offsetof(sockaddr_un, sun_path) + 1 + path.size()
                                                       : sizeof address);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return fd;
    // errno is saved across close so open_display_socket can test why the connect failed.
    int error = errno;
    close(fd);
    errno = error;
    return -1;
}

// Lookup uses the numeric port with any address family; each result is tried in turn, and -1 means
// the lookup failed or no address connected.
int connect_tcp(const std::string& host, int number) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICSERV;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    std::string service = std::to_string(kTcpPortBase + number);
    addrinfo* results = nullptr;
    if (getaddrinfo(host.empty() ? "localhost" : host.c_str(), service.c_str(), &hints, &results) != 0) return -1;
    int fd = -1;
    for (addrinfo* a = results; a; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
        close(fd);
        fd = -1;
    }
    freeaddrinfo(results);
    return fd;
}

// A local display: its abstract socket, then its socket file, then (with no
// host named) TCP on this machine.
int open_display_socket(const std::string& host, int number) {
    // A named host other than "unix" is reached by TCP alone.
    if (!host.empty() && host != "unix") return connect_tcp(host, number);
    std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    int fd = connect_unix(path, true);
    // Only a missing or refusing abstract socket falls back to the socket file; any other error is
    // returned as it is.
    if (fd >= 0 || (errno != ENOENT && errno != ECONNREFUSED)) return fd;
    fd = connect_unix(path, false);
    // The TCP fallback is for an empty host only, not for "unix".
    if (fd < 0 && host.empty()) fd = connect_tcp(host, number);
    return fd;
}

// The authority file's best key for the server's address and the display
// number: a key for this machine's name when the server is local (a socket
// of this machine, or the loopback address). False when the best key is
// one zq does not make (XDM-AUTHORIZATION-1, computed from the time).
bool choose_key(int fd, int number, std::string& key_name, std::string& key_data) {
    key_name.clear();
    key_data.clear();
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof peer;
    // Failing to learn the peer gives true with an empty key, so setup goes out without
    // authorisation.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) return true;
    unsigned short family = FamilyLocal;
    const char* address = nullptr;
    size_t address_length = 0;
    if (peer.ss_family == AF_INET6) {
        const auto* in6 = &reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr;
        // An IPv4-mapped peer is matched by its last four bytes; loopback, mapped or plain IPv6,
        // stays FamilyLocal.
        if (IN6_IS_ADDR_V4MAPPED(in6)) {
            address = reinterpret_cast<const char*>(in6->s6_addr) + 12;
            address_length = 4;
            in_addr_t v4;
            std::memcpy(&v4, address, sizeof v4);
            if (v4 != htonl(INADDR_LOOPBACK)) family = kFamilyInternet;
        } else if (!IN6_IS_ADDR_LOOPBACK(in6)) {
            address = reinterpret_cast<const char*>(in6->s6_addr);
            address_length = sizeof in6->s6_addr;
            family = kFamilyInternet6;
        }
    } else if (peer.ss_family == AF_INET) {
        const auto* in = &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr;
        if (in->s_addr != htonl(INADDR_LOOPBACK)) {
            address = reinterpret_cast<const char*>(&in->s_addr);
            address_length = sizeof in->s_addr;
            family = kFamilyInternet;
        }
    } else if (peer.ss_family != AF_UNIX) {
        return true;
    }
    char host_name[256] = {};
    if (family == FamilyLocal) {
        // The size limit keeps the zeroed buffer's last byte as a terminator.
        if (gethostname(host_name, sizeof host_name - 1) != 0) return true;
        address = host_name;
        address_length = std::strlen(host_name);
    }
    // The display number as decimal text, e.g. "0".
    std::string display = std::to_string(number);
    char* names[] = {const_cast<char*>(kXdmKey), const_cast<char*>(kCookieKey)};
    const int lengths[] = {static_cast<int>(sizeof kXdmKey - 1), static_cast<int>(sizeof kCookieKey - 1)};
    Xauth* best = XauGetBestAuthByAddr(family, static_cast<unsigned short>(address_length), address,
                                       static_cast<unsigned short>(display.size()), display.c_str(), 2, names,
                                       lengths);
    // No matching entry also means setup without a key.
    if (!best) return true;
    key_name.assign(best->name, best->name_length);
    key_data.assign(best->data, best->data_length);
    XauDisposeAuth(best);
    // A cookie is sent as stored; choosing XDM-AUTHORIZATION-1 clears the key and returns false.
    if (key_name == kCookieKey) return true;
    key_name.clear();
    key_data.clear();
    return false;
}

// Rounds up to a multiple of 4: 18 (the cookie name's length) becomes 20, and 0 stays 0.
size_t padded(size_t n) { return (n + 3) & ~size_t{3}; }

// MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; EINTR is retried, and any other failure
// or a zero send gives false.
bool send_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t sent = send(fd, p, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        p += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

// End of stream gives false, which read_setup_answer turns into Unreachable.
bool read_all(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t got = read(fd, p, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// Host byte order through memcpy, avoiding unaligned access; send_setup tells the server that
// order, and the server replies in it.
void put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, sizeof v); }

uint16_t get16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The setup request in this machine's byte order, with the key (none when
// both parts are empty).
bool send_setup(int fd, const std::string& key_name, const std::string& key_data) {
    // Layout: order byte, pad, major, minor, name length, data length, two pad bytes, then name
    // and data each padded to 4; a 16-byte cookie gives 12 + 20 + 16 = 48 bytes.
    std::vector<uint8_t> request(12 + padded(key_name.size()) + padded(key_data.size()), 0);
    // On a little-endian machine the first byte of 1 is 1, so 'l' is sent, otherwise 'B'.
    const uint16_t one = 1;
    uint8_t first;
    std::memcpy(&first, &one, 1);
    request[0] = first ? 'l' : 'B';
    put16(&request[2], kProtocolMajor);
    put16(&request[4], kProtocolMinor);
    put16(&request[6], static_cast<uint16_t>(key_name.size()));
    put16(&request[8], static_cast<uint16_t>(key_data.size()));
    std::memcpy(&request[12], key_name.data(), key_name.size());
    std::memcpy(&request[12 + padded(key_name.size())], key_data.data(), key_data.size());
    return send_all(fd, request.data(), request.size());
}

// A server's reason as one line of text: controls (its line ends among
// them) become spaces, the ends are trimmed, a long reason is cut.
std::string one_line(const uint8_t* p, size_t n) {
    std::string line;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = p[i];
        // Bytes from 0x80 up are kept, so UTF-8 text survives.
        line.push_back(c < 0x20 || c == 0x7f ? ' ' : static_cast<char>(c));
    }
    size_t first = line.find_first_not_of(' ');
    // A reason that is empty or only control bytes reads "no reason given".
    if (first == std::string::npos) return "no reason given";
    line.erase(0, first);
    line.erase(line.find_last_not_of(' ') + 1);
    if (line.size() > kLongestReason) {
        size_t cut = kLongestReason;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        line.resize(cut);
        line += "...";
    }
    return line;
}

}  // namespace

ServerAnswer read_setup_answer(int fd, std::string& reason) {
    uint8_t head[8];
    if (!read_all(fd, head, sizeof head)) return ServerAnswer::Unreachable;
    // Bytes 6 and 7 give the rest of the reply in 4-byte units; it is read whole before the reply
    // is classified.
    std::vector<uint8_t> rest(4 * size_t{get16(&head[6])});
    if (!rest.empty() && !read_all(fd, rest.data(), rest.size())) return ServerAnswer::Unreachable;
    switch (head[0]) {
        case kSetupSuccess:
            return ServerAnswer::Accepted;
        case kSetupFailed:
            // On failure byte 1 is the reason's length, capped at the data actually read.
            reason = one_line(rest.data(), std::min(size_t{head[1]}, rest.size()));
            return ServerAnswer::Refused;
        case kSetupAuthenticate:
            // An authenticate reply's whole data is the reason; NUL padding becomes spaces and is
            // trimmed.
            reason = one_line(rest.data(), rest.size());
            return ServerAnswer::Refused;
        default:
            return ServerAnswer::Unreachable;
    }
}

DisplayGreeting greet_display(const char* name) {
    DisplayGreeting greeting;
    std::string host;
    int number = 0;
    // A null or unparseable name gives NotTried.
    if (!name || !parse_display_name(name, host, number)) {
        greeting.answer = ServerAnswer::NotTried;
        return greeting;
    }
    int fd = open_display_socket(host, number);
    if (fd < 0) return greeting;
    std::string key_name, key_data;
    if (!choose_key(fd, number, key_name, key_data)) {
        close(fd);
        greeting.answer = ServerAnswer::NotTried;
        return greeting;
    }
    // A failed send leaves the greeting's answer as it started.
    if (send_setup(fd, key_name, key_data)) greeting.answer = read_setup_answer(fd, greeting.reason);
    if (greeting.answer == ServerAnswer::Accepted)
        greeting.fd = fd;
    else
        close(fd);
    return greeting;
}
