// The tokenizer on its own: numbers in their bases, names with their scope,
// assignments, operators and string literals, over input lines and over the
// chunked text of a String.
#include "core/tokenizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/evaluator.h"
#include "core/interpreter.h"
#include "core/strings.h"
#include "test_support.h"

namespace {

struct Token {
    int kind;
    std::string text;  // name without prefix, string literal text, operator chars
    int scope = 0;
    int32_t int_value = 0;
    double real_value = 0;
};

// Reads every token of the current text, setting the operand-expected flag
// the way the evaluator would between tokens.
std::vector<Token> read_all(Interpreter* ip) {
    std::vector<Token> out;
    restart_tokens(ip, true);
    Tokenizer& t = ip->tokenizer;
    for (int guard = 0; guard < 100; ++guard) {
        if (ip->driver.error) break;
        Token k{t.kind, ""};
        switch (t.kind) {
            case TOK_NAME:
            case TOK_ASSIGN:
            case TOK_DEFINE:
                k.text = t.name + 2;
                k.scope = decode_scope(t.name);
                break;
            case TOK_INT:
                k.int_value = t.int_value;
                break;
            case TOK_REAL:
                k.real_value = t.real_value;
                break;
            case TOK_STRING: {
                char* flat = flatten_string(t.string_value);
                k.text = flat;
                std::free(flat);
                drop_token_string(ip);
                break;
            }
            default:
                break;
        }
        out.push_back(k);
        if (t.kind == TOK_END || t.kind == TOK_NONE) break;
        bool operand = t.kind == TOK_NAME || t.kind == TOK_INT || t.kind == TOK_REAL ||
                       t.kind == TOK_STRING || t.kind == TOK_CLOSE;
        ip->evaluator.operand_expected = operand ? 0 : 1;
        next_token(ip);
    }
    return out;
}

class TokenizerTest : public ::testing::Test {
protected:
    Interpreter* ip = test_interpreter();
    char line[256] = {};

    void TearDown() override {
        ip->driver.error = 0;
        ip->driver.call_depth = 1;
        ip->driver.text = ip->driver.line;
        ip->driver.line[0] = 0;
        ip->driver.position = 0;
        ip->driver.line_byte = 1;
    }
    // Tokens of an input line at call depth `depth`.
    std::vector<Token> tokens(const char* text, int depth = 1) {
        std::snprintf(line, sizeof line, "%s", text);
        ip->driver.error = 0;
        ip->driver.call_depth = depth;
        ip->driver.text = line;
        ip->driver.position = 0;
        ip->driver.line_byte = 1;
        return read_all(ip);
    }
};

TEST_F(TokenizerTest, NumbersInTheirBases) {
    struct Case {
        const char* text;
        int kind;
        double value;
    } cases[] = {
        {"017", TOK_INT, 15},
        {"019", TOK_INT, 17},  // base 8 takes 8 and 9 at their decimal values: 1*8 + 9
        {"0", TOK_INT, 0},
        {"0x1F", TOK_INT, 31},
        {"0xfe", TOK_INT, 254},
        {"2147483647", TOK_INT, 2147483647.0},
        {"2147483648", TOK_REAL, 2147483648.0},
        {"1.0", TOK_REAL, 1.0},
        {"0.5", TOK_REAL, 0.5},
        {".25", TOK_REAL, 0.25},
        {"1e2", TOK_REAL, 100.0},
        {"1E+2", TOK_REAL, 100.0},
        {"25e-1", TOK_REAL, 2.5},
        {"01.5", TOK_REAL, 1.625},  // a fraction in base 8: 1 + 5/8
        {"01e2", TOK_REAL, 64.0},   // the exponent in base 8 too
        {"0x1.8", TOK_REAL, 1.5},
    };
    for (const Case& c : cases) {
        std::vector<Token> t = tokens(c.text);
        ASSERT_EQ(t.size(), 2u) << c.text;
        EXPECT_EQ(t[0].kind, c.kind) << c.text;
        if (c.kind == TOK_INT) {
            EXPECT_EQ(t[0].int_value, static_cast<int32_t>(c.value)) << c.text;
        } else {
            EXPECT_EQ(t[0].real_value, c.value) << c.text;
        }
        EXPECT_EQ(t[1].kind, TOK_END) << c.text;
    }
}

TEST_F(TokenizerTest, UpperCaseXIsNotHexadecimal) {
    std::vector<Token> t = tokens("0X1F");
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].kind, TOK_INT);
    EXPECT_EQ(t[0].int_value, 0);
    EXPECT_EQ(t[1].kind, TOK_NAME);
    EXPECT_EQ(t[1].text, "X1F");
}

TEST_F(TokenizerTest, DotStartsANumberOnlyWhereAnOperandIsExpected) {
    // After the operand 1, ".5" is not a number: '.' is taken as an operator
    // character, and no operator "." exists.
    std::vector<Token> t = tokens("1 .5");
    ASSERT_GE(t.size(), 1u);
    EXPECT_EQ(t[0].kind, TOK_INT);
    EXPECT_EQ(ip->driver.error, 129);
}

TEST_F(TokenizerTest, NamesAssignmentsAndScope) {
    struct Case {
        const char* text;
        int depth;
        std::vector<std::pair<int, std::string>> want;  // kind, name or ""
        std::vector<int> scopes;                        // scope of each name token, 0 for others
    } cases[] = {
        {"x==1", 1, {{TOK_NAME, "x"}, {TOK_OPERATOR, ""}, {TOK_INT, ""}, {TOK_END, ""}}, {1, 0, 0, 0}},
        {"x =1", 1, {{TOK_ASSIGN, "x"}, {TOK_INT, ""}, {TOK_END, ""}}, {1, 0, 0}},
        {"a:=b", 1, {{TOK_DEFINE, "a"}, {TOK_NAME, "b"}, {TOK_END, ""}}, {1, 1, 0}},
        {"a ::b", 3, {{TOK_NAME, "a"}, {TOK_NAME, "b"}, {TOK_END, ""}}, {3, 1, 0}},
        {"`c = d2", 4, {{TOK_ASSIGN, "c"}, {TOK_NAME, "d2"}, {TOK_END, ""}}, {1, 4, 0}},
        {"f(x, y) ; z", 2,
         {{TOK_NAME, "f"}, {TOK_OPEN, ""}, {TOK_NAME, "x"}, {TOK_COMMA, ""}, {TOK_NAME, "y"},
          {TOK_CLOSE, ""}, {TOK_SEMICOLON, ""}, {TOK_NAME, "z"}, {TOK_END, ""}},
         {2, 0, 2, 0, 2, 0, 0, 2, 0}},
        {"c ? 1 : 2", 1,
         {{TOK_NAME, "c"}, {TOK_QUESTION, ""}, {TOK_INT, ""}, {TOK_COLON, ""}, {TOK_INT, ""}, {TOK_END, ""}},
         {1, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<Token> t = tokens(c.text, c.depth);
        ASSERT_EQ(t.size(), c.want.size()) << c.text;
        for (size_t i = 0; i < t.size(); ++i) {
            EXPECT_EQ(t[i].kind, c.want[i].first) << c.text << " token " << i;
            if (!c.want[i].second.empty()) {
                EXPECT_EQ(t[i].text, c.want[i].second) << c.text;
            }
            if (c.scopes[i]) {
                EXPECT_EQ(t[i].scope, c.scopes[i]) << c.text << " token " << i;
            }
        }
    }
}

TEST_F(TokenizerTest, LongNameKeepsItsFirst126Characters) {
    std::string name(130, 'q');
    name[0] = 'a';
    std::vector<Token> t = tokens(name.c_str());
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].kind, TOK_NAME);
    EXPECT_EQ(t[0].text, name.substr(0, 126));
}

TEST_F(TokenizerTest, ScopeMarkerNeedsALetter) {
    tokens("` 1");
    EXPECT_EQ(ip->driver.error, 129);
    tokens(":: x");
    EXPECT_EQ(ip->driver.error, 129);
}

TEST_F(TokenizerTest, UnknownOperatorIs129) {
    tokens("1 \\ 2");
    EXPECT_EQ(ip->driver.error, 129);
}

TEST_F(TokenizerTest, TwoCharacterOperatorsWinOverOneCharacter) {
    // "<=" is one operator; "<(" is '<' followed by a bracket.
    std::vector<Token> t = tokens("a<=b");
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[1].kind, TOK_OPERATOR);
    EXPECT_EQ(ip->tokenizer.kind, TOK_END);
    t = tokens("a<(b)");
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t[1].kind, TOK_OPERATOR);
    EXPECT_EQ(t[2].kind, TOK_OPEN);
}

TEST_F(TokenizerTest, StringLiterals) {
    struct Case {
        const char* text;
        std::string want;
    } cases[] = {
        {"\"a\"\"b\"", "a\"b"},
        {"\"\"", ""},
        {"\"x \xC3\x80 \xE2\x82\xAC y\"", "x \xC3\x80 \xE2\x82\xAC y"},  // UTF-8 with a 0x80 byte
    };
    for (const Case& c : cases) {
        std::vector<Token> t = tokens(c.text);
        ASSERT_EQ(t.size(), 2u) << c.text;
        EXPECT_EQ(t[0].kind, TOK_STRING) << c.text;
        EXPECT_EQ(t[0].text, c.want) << c.text;
    }
}

TEST_F(TokenizerTest, BytesOutsideTheLanguageAreSkippedBetweenTokens) {
    std::vector<Token> t = tokens("1\t+\xC3\x80 2\r\n");
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0].kind, TOK_INT);
    EXPECT_EQ(t[1].kind, TOK_OPERATOR);
    EXPECT_EQ(t[2].kind, TOK_INT);
    EXPECT_EQ(t[2].int_value, 2);
}

// A String's text read in place: chunks are left by their length words, so
// 0x80 bytes inside a chunk (UTF-8) are text, and a literal that runs over a
// chunk's end goes on in the next chunk.
TEST_F(TokenizerTest, ChunkedTextOfAString) {
    const char* lines[] = {"x = \"\xC3\x80", "b\" + y1;\n", "z"};
    char* first = nullptr;
    char* last = nullptr;
    for (const char* l : lines) {
        char* c = new_chunk(l, std::strlen(l));
        ASSERT_NE(c, nullptr);
        if (last)
            link_chunk(last, c);
        else
            first = c;
        last = c;
    }
    ip->driver.error = 0;
    ip->driver.call_depth = 2;
    ip->driver.text = first;
    ip->driver.position = 0;
    ip->driver.line_byte = 0;
    std::vector<Token> t = read_all(ip);
    ASSERT_EQ(t.size(), 7u);
    EXPECT_EQ(t[0].kind, TOK_ASSIGN);
    EXPECT_EQ(t[0].text, "x");
    EXPECT_EQ(t[1].kind, TOK_STRING);
    EXPECT_EQ(t[1].text, "\xC3\x80" "b");
    EXPECT_EQ(t[2].kind, TOK_OPERATOR);
    EXPECT_EQ(t[3].kind, TOK_NAME);
    EXPECT_EQ(t[3].text, "y1");
    EXPECT_EQ(t[4].kind, TOK_SEMICOLON);
    // The newline (a control character) is stepped over; z is read from the
    // last chunk.
    EXPECT_EQ(t[5].kind, TOK_NAME);
    EXPECT_EQ(t[5].text, "z");
    EXPECT_EQ(t[6].kind, TOK_END);
    free_chunks(first);
}

TEST_F(TokenizerTest, LiteralOpenAtTheEndOfAFunctionTextIs153) {
    char* c = new_chunk("\"abc", 4);
    ip->driver.error = 0;
    ip->driver.call_depth = 2;
    ip->driver.text = c;
    ip->driver.position = 0;
    ip->driver.line_byte = 0;
    read_all(ip);
    EXPECT_EQ(ip->driver.error, 153);
    free_chunk(c);
}

}  // namespace
