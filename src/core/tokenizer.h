// The tokenizer: reads the next token from the driver's current text.
#pragma once
#include <cstdint>

struct Interpreter;
struct Overload;
struct StringHeader;

enum TokenKind : int32_t {
    TOK_NONE = -1,
    TOK_END = 0,
    TOK_OPEN = 1,
    TOK_CLOSE = 2,
    TOK_COMMA = 3,
    TOK_QUESTION = 6,
    TOK_COLON = 7,
    TOK_ASSIGN = 8,
    TOK_OPERATOR = 9,
    TOK_REAL = 10,
    TOK_INT = 11,
    TOK_NAME = 12,
    TOK_SEMICOLON = 13,
    TOK_STRING = 14,
    TOK_DEFINE = 15,
};

struct Tokenizer {
    Interpreter* ip = nullptr;
    unsigned char is_main = 0;
    char name[2 + 126 + 1] = {};  // 2-byte scope prefix, name, NUL
    int32_t kind = TOK_NONE;
    int32_t priority = 0;
    Overload* builtin_chain = nullptr;
    StringHeader* user_function = nullptr;
    double real_value = 0;
    int32_t int_value = 0;
    StringHeader* string_value = nullptr;
    unsigned char bracket = 0;
    int32_t current = 0;
    unsigned char integer_flag = 0;
};

// Restarts scanning of the driver's text with an operand expected.
void restart_tokenizer(Interpreter* ip);
