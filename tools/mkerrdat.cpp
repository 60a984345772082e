// Builds the error-message file from its readable source: each line of the
// source is "NUMBER TEXT"; record NUMBER of the output is 64 bytes holding
// TEXT and NUL padding. Lines starting with '#' and blank lines are ignored.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) { std::fprintf(stderr, "usage: mkerrdat SOURCE OUTPUT\n"); return 2; }
    FILE* in = std::fopen(argv[1], "r");
    if (!in) { std::perror(argv[1]); return 1; }
    std::map<long, std::string> texts;
    char line[512];
    int lineno = 0;
    while (std::fgets(line, sizeof line, in)) {
        ++lineno;
        size_t n = std::strlen(line);
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
        if (n == 0 || line[0] == '#') continue;
        char* end = nullptr;
        long code = std::strtol(line, &end, 10);
        if (end == line || code < 0 || code > 9999 || (*end != ' ' && *end != 0)) {
            std::fprintf(stderr, "%s:%d: expected \"NUMBER TEXT\"\n", argv[1], lineno);
            return 1;
        }
        while (*end == ' ') ++end;
        std::string text = end;
        if (text.size() > 63) {
            std::fprintf(stderr, "%s:%d: message longer than 63 characters\n", argv[1], lineno);
            return 1;
        }
        if (!texts.emplace(code, text).second) {
            std::fprintf(stderr, "%s:%d: code %ld given twice\n", argv[1], lineno, code);
            return 1;
        }
    }
    std::fclose(in);
    FILE* out = std::fopen(argv[2], "wb");
    if (!out) { std::perror(argv[2]); return 1; }
    long last = texts.empty() ? -1 : texts.rbegin()->first;
    for (long code = 0; code <= last; ++code) {
        char record[64] = {0};
        auto it = texts.find(code);
        if (it != texts.end()) std::memcpy(record, it->second.data(), it->second.size());
        std::fwrite(record, 1, sizeof record, out);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
