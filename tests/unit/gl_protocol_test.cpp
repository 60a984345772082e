// The request/reply protocol without GL: the queues, the reply waits, and
// exchanges of several threads against a stand-in GL thread that answers
// each request from its contents, so that a reply taken by the wrong
// thread shows.
#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/interpreter.h"
#include "core/lists.h"
#include "core/tuple_values.h"
#include "core/type_indices.h"
#include "gl/glthread.h"
#include "gl/messaging.h"
#include "gl/tex_parameters.h"
#include "test_support.h"

namespace {

TEST(GlMessageQueue, MessagesLeaveInOrderWithTheirIdsAndContents) {
    message_queue q;
    EXPECT_EQ(q.try_pop(), nullptr);
    q.send(display_request{7});
    q.send(new_window_request{"title"});
    q.send(int_reply{5}, 99);
    auto a = q.try_pop();
    auto b = q.try_pop();
    auto c = q.try_pop();
    EXPECT_EQ(q.try_pop(), nullptr);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->id, 20);
    EXPECT_EQ(message_contents<display_request>(a)->window, 7);
    EXPECT_EQ(b->id, 1);
    EXPECT_EQ(message_contents<new_window_request>(b)->title, "title");
    // The id is the sender's; the contents keep their type.
    EXPECT_EQ(c->id, 99);
    EXPECT_EQ(message_contents<display_request>(c), nullptr);
    EXPECT_EQ(message_contents<int_reply>(c)->value, 5);
}

TEST(GlMessageQueue, ARequestMarksTheWakeUpDescriptorAndAReplyDoesNot) {
    message_queue q;
    int fd = eventfd(0, EFD_NONBLOCK);
    ASSERT_GE(fd, 0);
    q.set_wake_fd(fd);
    uint64_t n = 0;
    q.send(int_reply{1});
    EXPECT_LT(read(fd, &n, sizeof n), 0);
    q.send(display_request{1});
    q.send(position_window_request{1, 2, 3});
    ASSERT_EQ(read(fd, &n, sizeof n), static_cast<ssize_t>(sizeof n));
    EXPECT_EQ(n, 2u);
    close(fd);
}

TEST(GlMessageQueue, ThreadWaitAndPopBlocksUntilAMessageComes) {
    message_queue q;
    std::atomic<bool> sent{false}, returned{false};
    const pid_t waiter = gettid();
    std::thread sender([&] {
        // The message goes once the waiter sleeps in wait_and_pop (or has,
        // wrongly, come back without one), however long that takes.
        wait_until([&] { return returned || thread_waits_on_futex(waiter); });
        sent = true;
        q.send(bool_reply{true});
    });
    auto m = q.wait_and_pop();
    returned = true;
    EXPECT_TRUE(sent);
    sender.join();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->id, 55);
}

struct ReplyCase {
    const char* name;
    int sent;  // which reply is queued: 53, 54 or 55
};

TEST(GlReplyWaits, AReplyOfAnotherKindGivesTheFailureValueAndIsConsumed) {
    message_queue& replies = glut_object().reply_queue;
    int object = 0;
    const ReplyCase cases[] = {{"int", 53}, {"pointer", 54}, {"bool", 55}};
    for (const ReplyCase& expected : cases) {
        for (const ReplyCase& sent : cases) {
            if (sent.sent == 53) replies.send(int_reply{42});
            if (sent.sent == 54) replies.send(pointer_reply{&object});
            if (sent.sent == 55) replies.send(bool_reply{true});
            bool match = sent.sent == expected.sent;
            if (expected.sent == 53) {
                EXPECT_EQ(wait_int_reply(), match ? 42 : -1) << sent.name;
            } else if (expected.sent == 54) {
                EXPECT_EQ(wait_pointer_reply(), match ? &object : nullptr) << sent.name;
            } else {
                EXPECT_EQ(wait_bool_reply(), match) << sent.name;
            }
            EXPECT_EQ(replies.size(), 0u) << expected.name << " after " << sent.name;
        }
    }
}

// A stand-in GL thread: answers a new_window_request with the number its
// title carries, runs jobs, records display requests, and ends at the close.
class StandInGlThread {
public:
    StandInGlThread() : thread_([this] { run(); }) {}
    ~StandInGlThread() {
        glut_object().request_queue.send(messaging::close_queue{});
        thread_.join();
    }
    std::vector<int> displayed;  // read after the thread has ended or replied

private:
    void run() {
        zqglut& g = glut_object();
        for (;;) {
            // Requests wake nobody: the GL thread polls its queue.
            auto m = g.request_queue.try_pop();
            if (!m) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                continue;
            }
            if (m->id == 0) return;
            if (auto* r = message_contents<new_window_request>(m)) {
                // Let other senders queue behind this request.
                std::this_thread::yield();
                g.reply_queue.send(int_reply{std::stoi(r->title)});
            } else if (auto* d = message_contents<display_request>(m)) {
                displayed.push_back(d->window);
            } else if (auto* j = message_contents<gl_job_request>(m)) {
                j->work();
                if (j->reply) g.reply_queue.send(bool_reply{true});
            }
        }
    }
    std::thread thread_;
};

TEST(GlThreadExchange, ExchangesOfSeveralThreadsEachGetTheirOwnReply) {
    StandInGlThread gl;
    constexpr int kThreads = 4;
    constexpr int kExchanges = 300;
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < kThreads; ++t)
        clients.emplace_back([t, &wrong] {
            zqglut& g = glut_object();
            for (int i = 0; i < kExchanges; ++i) {
                int want = t * 100000 + i;
                int got = g.exchange(new_window_request{std::to_string(want)}, wait_int_reply);
                if (got != want) wrong++;
            }
        });
    for (auto& c : clients) c.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(GlThreadExchange, ARequestWithoutReplyIsHandledBeforeTheCallersNextExchange) {
    StandInGlThread gl;
    zqglut& g = glut_object();
    Interpreter* ip = test_interpreter();
    for (int i = 1; i <= 20; ++i) {
        g.display(ip, i);
        int seen = -1;
        // A job with a wait is an exchange too: it runs after the display.
        g.run_job(ip, [&] { seen = gl.displayed.empty() ? -1 : gl.displayed.back(); }, true);
        EXPECT_EQ(seen, i);
    }
    // A job without a wait returns at once and runs in order later.
    std::atomic<int> ran{0};
    g.run_job(ip, [&] { ran = 1; }, false);
    EXPECT_EQ(g.exchange(new_window_request{"5"}, wait_int_reply), 5);
    EXPECT_EQ(ran.load(), 1);
}

// ---- texture parameter Lists ---------------------------------------------------

ListCell* int_cell(int32_t v, ListCell* next) {
    return new_list_cell(Inttyp, reinterpret_cast<unsigned char*>(&v), next, test_interpreter());
}
ListCell* real_cell(double v, ListCell* next) {
    return new_list_cell(Realtyp, reinterpret_cast<unsigned char*>(&v), next, test_interpreter());
}
ListCell* list_cell(ListCell* element, ListCell* next) {
    return new_list_cell(Listtyp, reinterpret_cast<unsigned char*>(&element), next, test_interpreter());
}

TEST(GlTexParameters, ReadUpToTheFirstMalformedElement) {
    Real4 border{1, 0.5, 0.25, 1, 0, {}};
    ListCell* with_real4 = list_cell(
        int_cell(4100, new_list_cell(Real4typ, reinterpret_cast<unsigned char*>(&border), nullptr, test_interpreter())),
        nullptr);
    struct Case {
        const char* name;
        ListCell* bad;  // the element after two good ones (null: none)
        size_t want;
        bool malformed;
    } cases[] = {
        {"all good", nullptr, 3, false},
        {"an Int instead of a pair", int_cell(5, nullptr), 3, true},
        {"an empty pair", list_cell(nullptr, nullptr), 3, true},
        {"a name without value", list_cell(int_cell(10241, nullptr), nullptr), 3, true},
        {"a Real name", list_cell(real_cell(2.5, int_cell(1, nullptr)), nullptr), 3, true},
        {"a value of another type", list_cell(int_cell(10241, list_cell(nullptr, nullptr)), nullptr), 3, true},
    };
    for (const Case& c : cases) {
        // (MINFILTER, LINEAR), (LODBIAS, 0.5), (BORDERCOLOR, Real4), bad, (MAGFILTER, NEAREST)
        ListCell* tail = list_cell(int_cell(10240, int_cell(9728, nullptr)), nullptr);
        if (c.bad) {
            c.bad->next = tail;
            tail = c.bad;
        }
        retain_cell(with_real4);
        ListCell* params = list_cell(int_cell(10241, int_cell(9729, nullptr)),
                                     list_cell(int_cell(34049, real_cell(0.5, nullptr)), with_real4));
        with_real4->next = tail;
        bool malformed = true;
        std::vector<TexParameter> got = read_tex_parameters(params, malformed);
        EXPECT_EQ(malformed, c.malformed) << c.name;
        ASSERT_EQ(got.size(), c.malformed ? c.want : c.want + 1) << c.name;
        EXPECT_EQ(got[0].name, 10241);
        EXPECT_EQ(got[0].kind, 0);
        EXPECT_EQ(got[0].i, 9729);
        EXPECT_EQ(got[1].kind, 1);
        EXPECT_EQ(got[1].f[0], 0.5f);
        EXPECT_EQ(got[2].kind, 2);
        EXPECT_EQ(got[2].f[1], 0.5f);
        EXPECT_EQ(got[2].f[2], 0.25f);
        with_real4->next = nullptr;
        release_cell(params);
        release_cell(tail);
    }
    release_cell(with_real4);
    bool malformed = true;
    EXPECT_TRUE(read_tex_parameters(nullptr, malformed).empty());
    EXPECT_FALSE(malformed);
}

}  // namespace

namespace {

// The real GL thread, without windows: requests are dispatched by id in
// order, wrong or unknown messages are dropped without a reply, and the
// close ends the loop after the requests queued before it.
TEST(GlThreadLoop, DispatchesInOrderDropsStrayMessagesAndEndsAtTheClose) {
    static char arg0[] = "zq";
    static char* argv[] = {arg0, nullptr};
    static int argc = 1;
    char** argv_p = argv;
    test_interpreter();
    std::string why;
    ASSERT_TRUE(start_glthread(&argc, &argv_p, why)) << why;
    zqglut& g = glut_object();
    // A negative id, the reserved id 17 and a reply under a request's id
    // are dropped: no reply comes back for any of them.
    g.request_queue.send(display_request{3}, -4);
    g.request_queue.send(display_request{3}, 17);
    g.request_queue.send(int_reply{77}, new_framebuffer_request::message_id);
    // A frame buffer needs an existing window: the answer is null.
    EXPECT_EQ(g.exchange(new_framebuffer_request{8, 8, -1}, wait_pointer_reply), nullptr);
    EXPECT_EQ(g.exchange(new_framebuffer_request{8, 8, 5}, wait_pointer_reply), nullptr);
    EXPECT_EQ(g.reply_queue.size(), 0u);
    // The GL interpreter exists once the loop runs, as a work thread's -1.
    Interpreter* gl = g.gl_interpreter.load();
    ASSERT_NE(gl, nullptr);
    EXPECT_TRUE(g.on_gl_thread(gl));
    EXPECT_FALSE(g.on_gl_thread(test_interpreter()));
    EXPECT_FALSE(on_gl_thread());
    // Jobs queued before the close still run.
    std::atomic<int> ran{0};
    for (int i = 0; i < 10; ++i) g.run_job(test_interpreter(), [&ran] { ran++; }, false);
    send_close_queue();
    join_glthread();
    EXPECT_EQ(ran.load(), 10);
    EXPECT_EQ(g.window_count, 0);
}

}  // namespace
