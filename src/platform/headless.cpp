#include "platform/headless.h"

#include "platform/keys.h"

namespace korvu {

HeadlessBackend& HeadlessBackend::keys(std::string_view typed) {
    for (char c : typed) script_.push_back(Event{{static_cast<unsigned char>(c)}, false});
    return *this;
}

HeadlessBackend& HeadlessBackend::key(int code) {
    script_.push_back(Event{{code & 0xFF}, false});
    return *this;
}

HeadlessBackend& HeadlessBackend::ext(int scan) {
    script_.push_back(Event{{0, scan & 0xFF}, false});
    return *this;
}

HeadlessBackend& HeadlessBackend::alt(char letter) { return ext(alt_scan(letter)); }

HeadlessBackend& HeadlessBackend::ahead(std::string_view typed) {
    for (char c : typed) script_.push_back(Event{{static_cast<unsigned char>(c)}, true});
    return *this;
}

int HeadlessBackend::read_key(Console& con) {
    if (pending_.empty()) {
        if (script_.empty()) throw ScriptExhausted(con.screen_utf8());
        for (int b : script_.front().bytes) pending_.push_back(b);
        script_.pop_front();
    }
    const int k = pending_.front();
    pending_.pop_front();
    return k;
}

bool HeadlessBackend::key_waiting(Console& con) {
    (void)con;
    return !pending_.empty() || (!script_.empty() && script_.front().waiting);
}

void HeadlessBackend::wait_key(Console& con) {
    if (key_waiting(con)) return;
    if (script_.empty()) throw ScriptExhausted(con.screen_utf8());
    script_.front().waiting = true;
}

std::shared_ptr<HeadlessBackend> use_headless() {
    auto b = std::make_shared<HeadlessBackend>();
    Console& c = con();
    c = Console();
    c.set_backend(b);
    return b;
}

}  // namespace korvu
