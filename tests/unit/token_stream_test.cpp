// Function texts read from their token streams: the tokens and the places
// they leave the text at are the scan's, the stream follows the String's
// text when it is replaced, and threads share a stream and replace a text
// while others run it (run under ThreadSanitizer by ./test.sh: the thread
// tests' names hold "Thread").
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/evaluator.h"
#include "core/frames.h"
#include "core/interpreter.h"
#include "core/startup.h"
#include "core/strings.h"
#include "core/symbols.h"
#include "core/tokenizer.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "test_support.h"

namespace {

// What next_token gives, and where it leaves the text.
struct Seen {
    int kind;
    std::string name;  // with its scope prefix
    int32_t int_value;
    double real_value;
    int bracket;
    int32_t priority;
    const void* chain;
    std::string literal;
    const char* text;
    int32_t position;
    int32_t current;
    int32_t error;

    bool operator==(const Seen& o) const {
        return kind == o.kind && name == o.name && int_value == o.int_value &&
               std::memcmp(&real_value, &o.real_value, sizeof real_value) == 0 && bracket == o.bracket &&
               priority == o.priority && chain == o.chain && literal == o.literal && text == o.text &&
               position == o.position && current == o.current && error == o.error;
    }
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "kind " << s.kind << " name '" << plain_name(s.name.c_str()) << "' int " << s.int_value << " real "
              << s.real_value << " at " << s.position << " current " << s.current << " error " << s.error;
}

// A String whose text is the given lines, one chunk each.
StringHeader* chunked_string(const std::vector<std::string>& lines, Interpreter* ip) {
    char* first = nullptr;
    char* last = nullptr;
    for (const std::string& l : lines) {
        char* c = new_chunk(l.data(), l.size());
        if (last)
            link_chunk(last, c);
        else
            first = c;
        last = c;
    }
    return make_string_from_chunks(first, ip);
}

class TokenStreamTest : public ::testing::Test {
protected:
    Interpreter* ip = test_interpreter();

    void TearDown() override {
        Driver& d = ip->driver;
        d.error = 0;
        d.call_depth = 1;
        d.tokens = nullptr;
        d.text = d.line;
        d.line[0] = 0;
        d.position = 0;
        d.line_byte = 1;
        release_held_operator_functions(ip);
    }

    // Every token of `text` at call depth 3, from the stream when one is
    // given, else from the characters; the operand flag is set between
    // tokens as the evaluator sets it.
    std::vector<Seen> read(const char* text, const TokenStream* tokens) {
        Driver& d = ip->driver;
        Tokenizer& t = ip->tokenizer;
        d.error = 0;
        d.call_depth = 3;
        d.text = text;
        d.position = 0;
        d.line_byte = 0;
        d.tokens = tokens;
        d.token_index = 0;
        std::vector<Seen> out;
        restart_tokens(ip, true);
        for (int guard = 0; guard < 400; ++guard) {
            Seen s{t.kind, "", 0, 0, 0, 0, nullptr, "", d.text, d.position, t.current, d.error};
            switch (t.kind) {
                case TOK_NAME:
                case TOK_ASSIGN:
                case TOK_DEFINE:
                    s.name = t.name;
                    break;
                case TOK_INT:
                    s.int_value = t.int_value;
                    break;
                case TOK_REAL:
                    s.real_value = t.real_value;
                    break;
                case TOK_OPEN:
                case TOK_CLOSE:
                    s.bracket = t.bracket;
                    break;
                case TOK_OPERATOR:
                    s.priority = t.priority;
                    s.chain = t.builtin_chain;
                    break;
                case TOK_STRING: {
                    char* flat = flatten_string(t.string_value);
                    s.literal = flat;
                    std::free(flat);
                    drop_token_string(ip);
                    break;
                }
                default:
                    break;
            }
            out.push_back(s);
            if (d.error || t.kind == TOK_END || t.kind == TOK_NONE) break;
            bool operand = t.kind == TOK_NAME || t.kind == TOK_INT || t.kind == TOK_REAL ||
                           t.kind == TOK_STRING || t.kind == TOK_CLOSE;
            ip->evaluator.operand_expected = operand ? 0 : 1;
            next_token(ip);
        }
        d.tokens = nullptr;
        d.error = 0;
        return out;
    }

    void expect_same_as_scan(StringHeader* s, const std::string& what) {
        const char* text = nullptr;
        const TokenStream* tokens = text_tokens(ip, s, &text);
        ASSERT_NE(tokens, nullptr) << what;
        // Error messages of the malformed texts go to the captured output.
        std::vector<Seen> scanned, taken;
        capture_stdout([&] {
            scanned = read(text, nullptr);
            taken = read(text, tokens);
        });
        ASSERT_EQ(taken.size(), scanned.size()) << what;
        for (size_t i = 0; i < scanned.size(); ++i) EXPECT_EQ(taken[i], scanned[i]) << what << ", token " << i;
    }
};

TEST_F(TokenStreamTest, GivesTheTokensAndPlacesOfTheScan) {
    const char* texts[] = {
        "%1 > 0 ? loop(%1 - 1, %2 + 1) : %2",
        "a := `b + :: c * 2 ; d=e==f",
        "x = \"lit\"\"q\" ; y + \"two\"",
        "1.5e3 + .25 * 0x1F - 017 + 2147483648 + 1 .5",  // a '.' after an operand is no number
        "f[1, 2) + g(]",
        "a<=-b *- c >= d != e",
        "  lead  and  trail  ",
        "\xc3\xa9t\xc3\xa9 = 1 + 2",  // bytes of UTF-8 are stepped over
        "` 1",                        // error 129 where the scan reports it
        "1 \\ 2",                     // no such operator: 129
        "\"open",                     // error 153
        "",
    };
    for (const char* text : texts) {
        StringHeader* s = make_string(text, ip);
        expect_same_as_scan(s, text);
        release_string_header(s);
    }
    std::string long_name = "a" + std::string(140, 'n') + " + 1";
    StringHeader* s = make_string(long_name.c_str(), ip);
    expect_same_as_scan(s, "a long name");
    release_string_header(s);
    // Over chunks, with a literal and an operator running from one into the next.
    s = chunked_string({"a = %1 *", "2 ; \"one", "two\" ; b <", "= c + d"}, ip);
    expect_same_as_scan(s, "chunked text");
    release_string_header(s);
}

TEST_F(TokenStreamTest, OperatorsSplitAsTheyAreDefinedWhenTaken) {
    // "*-" is no operator: '*' then a unary '-'; once a user operator "*-"
    // exists, the same stream gives it whole.
    StringHeader* s = make_string("%1 *- %2", ip);
    const char* text = nullptr;
    const TokenStream* tokens = text_tokens(ip, s, &text);
    std::vector<Seen> before = read(text, tokens);
    ASSERT_EQ(before.size(), 7u);  // % 1 * - % 2 and the end
    EXPECT_EQ(before[3].kind, TOK_OPERATOR);  // '-' alone
    SymbolReference ref;
    ASSERT_TRUE(top_level_target(ip, "*-", false, &ref));
    UserOperator* op = static_cast<UserOperator*>(std::calloc(1, sizeof(UserOperator)));
    op->refcount = 1;
    op->function = make_string("%1 * 100 + %2", ip);
    op->priority = 60;
    store_variable(ip, ref, Operatortyp, reinterpret_cast<unsigned char*>(&op), false);
    ASSERT_EQ(ip->driver.error, 0);
    std::vector<Seen> after = read(text, tokens);
    EXPECT_EQ(text_tokens(ip, s, &text), tokens);  // the same stream serves both
    ASSERT_EQ(after.size(), 6u);
    EXPECT_EQ(after[2].kind, TOK_OPERATOR);
    EXPECT_EQ(after[2].priority, 60);
    EXPECT_EQ(after, read(text, nullptr));
    release_value(Operatortyp, symbol_value(ip, ref));
    symbol_entry(ip, ref).type = 0;
    release_string_header(s);
}

TEST_F(TokenStreamTest, FollowsTheTextOfTheString) {
    StringHeader* s = make_string("old + 1", ip);
    const char* old_text = nullptr;
    const TokenStream* old_tokens = text_tokens(ip, s, &old_text);
    ASSERT_NE(old_tokens, nullptr);
    const char* again = nullptr;
    EXPECT_EQ(text_tokens(ip, s, &again), old_tokens);  // read once
    EXPECT_EQ(again, old_text);

    // Replaced while another holder (a running call) keeps the String.
    retain_string(s);
    replace_string_text(s, new_chunk("fresh * 2", 9));
    const char* new_text = nullptr;
    const TokenStream* new_tokens = text_tokens(ip, s, &new_text);
    ASSERT_NE(new_tokens, nullptr);
    EXPECT_NE(new_text, old_text);
    std::vector<Seen> now = read(new_text, new_tokens);
    ASSERT_FALSE(now.empty());
    EXPECT_STREQ(plain_name(now[0].name.c_str()), "fresh");
    // The old text and its tokens stay readable for the call that runs them.
    std::vector<Seen> kept = read(old_text, old_tokens);
    ASSERT_FALSE(kept.empty());
    EXPECT_STREQ(plain_name(kept[0].name.c_str()), "old");
    EXPECT_EQ(kept, read(old_text, nullptr));
    release_string_header(s);

    // Replaced by its only holder: the old text and tokens go at once, and
    // the last release frees the new ones (the leak check would tell).
    replace_string_text(s, new_chunk("third", 5));
    const char* third = nullptr;
    const TokenStream* third_tokens = text_tokens(ip, s, &third);
    ASSERT_NE(third_tokens, nullptr);
    EXPECT_STREQ(plain_name(read(third, third_tokens)[0].name.c_str()), "third");
    release_string_header(s);
}

// ---- threads ---------------------------------------------------------------------

// Runs `function` as an event call with two Int arguments on ip (as a thread
// runs a call) and returns its Int value, or -1.
int32_t run_call(Interpreter* ip, StringHeader* function, int32_t a, int32_t b) {
    StackSet& s = ip->stacks;
    // The interpreter's own stacks only: the globals' are shared by all.
    for (int i : {OPAND, OPADR, OPTOR, HASHADR, IDVAL, IDTXT, FRAMES, PREFRAM}) s.stack[i]->base = 0;
    for (int i : {OPAND, OPADR, OPTOR, HASHADR, FRAMES, PREFRAM}) s.stack[i]->top = 0;
    ip->driver.error = 0;
    push_value(ip, Inttyp, &a);
    push_value(ip, Inttyp, &b);
    start_event_call(ip, function, 2);
    ip->driver.event_call = 1;
    for (long guard = 0; ip->driver.event_call && guard < 100000000; ++guard) evaluate_token(ip);
    int32_t v = -1;
    if (s.held_type == Inttyp) std::memcpy(&v, s.held_value, 4);
    if (s.held_type > 0) release_value(s.held_type, s.held_value);
    s.held_type = -1;
    return v;
}

class TokenStreamThread : public ::testing::Test {
protected:
    Interpreter* main_ip = test_interpreter();
    std::vector<Interpreter*> others;
    SymbolReference ref{};

    Interpreter* new_interpreter() {
        Interpreter* ip = create_interpreter(new Interpreter, false, 3 + static_cast<int>(others.size()));
        init_interpreter(ip, false);
        others.push_back(ip);
        return ip;
    }
    // The global `name` holding a new String of `text`; returns the String.
    StringHeader* define(const char* name, const char* text) {
        EXPECT_TRUE(top_level_target(main_ip, name, false, &ref));
        StringHeader* s = make_string(text, main_ip);
        store_variable(main_ip, ref, Stringtyp, reinterpret_cast<unsigned char*>(&s), false);
        EXPECT_EQ(main_ip->driver.error, 0);
        return s;
    }
    void TearDown() override {
        for (Interpreter* ip : others) {
            destroy_interpreter(ip);
            delete ip;
        }
        release_value(Stringtyp, symbol_value(main_ip, ref));
        symbol_entry(main_ip, ref).type = 0;
        main_ip->driver.error = 0;
    }
};

// Two threads call f(n, i) for i in 0..rounds-1 at once; each must give base + i.
static int wrong_results_of_two_threads(StringHeader* f, Interpreter* a, Interpreter* b, int32_t n,
                                        int32_t base, int rounds) {
    std::atomic<int> wrong{0};
    auto work = [&](Interpreter* ip) {
        for (int i = 0; i < rounds; ++i)
            if (run_call(ip, f, n, i) != base + i) ++wrong;
    };
    std::thread ta(work, a);
    std::thread tb(work, b);
    ta.join();
    tb.join();
    return wrong.load();
}

TEST_F(TokenStreamThread, TwoThreadsRunOneTextAtOnce) {
    StringHeader* f = define("tsboth", "%1 > 0 ? tsboth(%1 - 1, %2 + 2) : %2");
    EXPECT_EQ(wrong_results_of_two_threads(f, new_interpreter(), new_interpreter(), 500, 1000, 40), 0);
}

// Calls that skip an else branch and calls that are not in tail position
// share what the first of them found about the text's places: both threads
// get the value the characters give, whichever thread asked first.
TEST_F(TokenStreamThread, TwoThreadsShareBranchSkipsAndTailChecks) {
    StringHeader* f = define("tsfib", "%1 < 2 ? %1 + %2 : tsfib(%1 - 1, %2) + tsfib(%1 - 2, 0)");
    EXPECT_EQ(wrong_results_of_two_threads(f, new_interpreter(), new_interpreter(), 12, 144, 20), 0);
}

// The text is replaced by two other threads (as `edit` and a panel's text
// field may) while a call runs it: every running call goes on with the text
// it started with, later calls take the new one; both texts give the same
// value, and nothing freed is read.
TEST_F(TokenStreamThread, TextReplacedWhileCallsRunIt) {
    const char* texts[2] = {"%1 > 0 ? tsswap(%1 - 1, %2 + 1) : %2", "%1 <= 0 ? %2 : tsswap(%1 - 1, 1 + %2)"};
    StringHeader* f = define("tsswap", texts[0]);
    Interpreter* runner = new_interpreter();
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread run([&] {
        for (int i = 0; i < 60; ++i)
            if (run_call(runner, f, 300, i) != 300 + i) ++wrong;
        done = true;
    });
    // Every replacement keeps the old text while the call may read it, so
    // the number of them is bounded.
    auto replace = [&](int first) {
        for (int i = first; !done && i < 20000; ++i) {
            const char* t = texts[i & 1];
            replace_string_text(f, new_chunk(t, std::strlen(t)));
            std::this_thread::yield();
        }
    };
    std::thread r1(replace, 0);
    std::thread r2(replace, 1);
    run.join();
    r1.join();
    r2.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(runner->driver.error, 0);
}

}  // namespace
