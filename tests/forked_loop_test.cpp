// The forked loop gives what a plain loop in order gives: every result and text in its
// place, and the first fault, whatever the workers do.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "platform/forked_loop.h"

using namespace korvu;

namespace {

// Set by item 0 alone; the workers see it only when item 0 ran before they started.
long g_setup = 0;

// Item i's text: 0 to 10 characters, so that chunks' text differs in length.
std::string text_of(std::size_t i) { return std::string(i % 11, static_cast<char>('a' + i % 26)); }

std::size_t plain_item(std::size_t i, void* slot, char* text) {
    if (i == 0) g_setup = 1000003;
    const long v = g_setup * static_cast<long>(i) + 7;
    std::memcpy(slot, &v, sizeof v);
    const std::string t = text_of(i);
    std::memcpy(text, t.data(), t.size());
    return t.size();
}

void expect_plain_results(const ForkedResults& r, std::size_t n) {
    ASSERT_EQ(r.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(forked_item<long>(r, i), 1000003L * static_cast<long>(i) + 7) << i;
        ASSERT_EQ(r.text(i), text_of(i)) << i;
    }
}

TEST(ForkedLoop, ResultsAndTextAreThoseOfAPlainLoop) {
    const struct { std::size_t n; int workers; } cases[] = {
        {0, 4}, {1, 4}, {2, 4}, {3, 16}, {10, 3}, {1000, 1}, {1000, 0}, {1001, 7}, {5000, 16}, {20000, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " items, " << c.workers << " workers");
        g_setup = 0;
        expect_plain_results(run_forked(c.n, c.workers, sizeof(long), 10, plain_item), c.n);
    }
}

TEST(ForkedLoop, TheFirstFaultIsThePlainLoopsWhereverWorkersMeetOthers) {
    // Items that throw; the plain loop ends on the first of them.
    const struct { std::vector<std::size_t> bad; std::size_t first; } cases[] = {
        {{0}, 0}, {{1}, 1}, {{2500}, 2500}, {{4999}, 4999}, {{4000, 300, 3000}, 300}, {{1, 4999}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        int calls0 = 0;
        auto body = [&](std::size_t i, void* slot, char* text) {
            if (i == 0) ++calls0;
            for (std::size_t b : c.bad)
                if (i == b) throw std::runtime_error("item " + std::to_string(i));
            return plain_item(i, slot, text);
        };
        try {
            run_forked(5000, 8, sizeof(long), 10, body);
            ADD_FAILURE() << "no fault";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "item " + std::to_string(c.first));
        }
        EXPECT_EQ(calls0, 1);  // a fault in item 0 starts no worker
    }
}

TEST(ForkedLoop, ChunksOfWorkersThatDieOrLeaveEarlyAreComputedAgain) {
    const pid_t parent = ::getpid();
    // How a worker ends at item k: killed, or leaving with a clean status before its chunk
    // is in. Every item in a worker, or a few of them.
    const struct { const char* how; std::size_t from, every; } cases[] = {
        {"kill", 1, 1}, {"kill", 1234, 1000}, {"exit", 1, 1}, {"exit", 77, 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.how << " from " << c.from << " every " << c.every);
        g_setup = 0;
        auto body = [&](std::size_t i, void* slot, char* text) {
            if (::getpid() != parent && i >= c.from && (i - c.from) % c.every == 0) {
                if (std::string(c.how) == "kill") ::raise(SIGKILL);
                ::_exit(0);
            }
            return plain_item(i, slot, text);
        };
        expect_plain_results(run_forked(6000, 9, sizeof(long), 10, body), 6000);
    }
}

}  // namespace
