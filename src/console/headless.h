// The test backend: a key script, a virtual clock and a bell count; nothing waits for real.
#pragma once
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"

namespace korvu::inline KORVU_NS {

// Thrown when the program blocks for a key and the script has none left.
struct ScriptExhausted : std::runtime_error {
    explicit ScriptExhausted(const std::string& screen)
        : std::runtime_error("key script ran out; the screen was:\n" + screen) {}
};

class HeadlessBackend : public ConsoleBackend {
public:
    // Keys arrive one by one, each when the program blocks to read.
    HeadlessBackend& keys(std::string_view typed);       // characters, code page 437 bytes
    HeadlessBackend& line(std::string_view typed) { keys(typed); return key(13); }
    HeadlessBackend& key(int code);                       // one plain key code
    HeadlessBackend& ext(int scan);                       // 0 then the scan code
    HeadlessBackend& alt(char letter);
    // Keys already waiting when the program next looks (typed ahead).
    HeadlessBackend& ahead(std::string_view typed);
    // Text pasted into the terminal, as UTF-8 between the paste marks: it arrives whole when
    // the program next blocks to read, and the discard of typed-ahead keys spares it.
    HeadlessBackend& paste(std::string_view utf8);

    std::size_t keys_left() const { return script_.size() + pending_.size(); }
    long long clock_ms() const { return clock_ms_; }
    int bells() const { return bells_; }
    int presents() const { return presents_; }

    int read_key(Console& con) override;
    bool key_waiting(Console& con) override;
    void wait_key(Console& con) override;
    void discard_typed_ahead(Console& con) override;
    void pause_ms(Console& con, int ms) override { (void)con; clock_ms_ += ms; }
    void bell() override { ++bells_; }
    void present(const Console& con) override { (void)con; ++presents_; }

private:
    struct Event {
        std::vector<int> bytes;
        bool waiting = false;
        bool pasted = false;
        bool waited_for = false;  // wait_key saw it: the next discard takes it, pasted or not
    };
    // The front event comes in; a paste comes in whole.
    void arrive();
    std::deque<Event> script_;
    std::deque<int> pending_;  // the rest of a key already being read
    long long clock_ms_ = 0;
    int bells_ = 0;
    int presents_ = 0;
};

// Installs a fresh headless backend on the program's console, resets the console, and
// returns the backend for scripting.
std::shared_ptr<HeadlessBackend> use_headless();

}  // namespace korvu
