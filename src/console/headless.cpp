#include "console/headless.h"

#include "console/key_decoder.h"
#include "console/keys.h"

namespace korvu::inline KORVU_NS {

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

HeadlessBackend& HeadlessBackend::paste(std::string_view utf8) {
    // The terminal's own decoding, so a scripted paste is what a real one would type.
    const std::string marked = "\x1b[200~" + std::string(utf8) + "\x1b[201~";
    for (const DecodedKey& k : decode_input(marked)) script_.push_back(Event{{k.code}, false, k.pasted});
    return *this;
}

void HeadlessBackend::arrive() {
    script_.front().waiting = true;
    if (!script_.front().pasted) return;
    for (auto& e : script_) {
        if (!e.pasted) break;
        e.waiting = true;
    }
}

int HeadlessBackend::read_key(Console& con) {
    if (pending_.empty()) {
        if (script_.empty()) throw ScriptExhausted(con.screen_utf8());
        arrive();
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
    if (!pending_.empty()) return;
    if (!script_.empty() && script_.front().waiting) {
        script_.front().waited_for = true;
        return;
    }
    if (script_.empty()) throw ScriptExhausted(con.screen_utf8());
    arrive();
    script_.front().waited_for = true;
}

void HeadlessBackend::discard_typed_ahead(Console& con) {
    (void)con;
    pending_.clear();  // the rest of a key half read
    for (auto it = script_.begin(); it != script_.end() && it->waiting;) {
        if (it->pasted && !it->waited_for) ++it;
        else it = script_.erase(it);
    }
}

std::shared_ptr<HeadlessBackend> use_headless() {
    auto b = std::make_shared<HeadlessBackend>();
    Console& c = con();
    c = Console();
    c.set_backend(b);
    return b;
}

}  // namespace korvu
