#include "console/key_decoder.h"

#include "core/cp437.h"
#include "console/keys.h"

namespace korvu::inline KORVU_NS {

namespace {

constexpr int SC_SHIFT_TAB = 15;
constexpr int SC_F11 = 133, SC_F12 = 134;
constexpr std::size_t MAX_PARAMS = 16;

// Keys outside a paste: the paths that make them never run inside one.
void ext(std::vector<DecodedKey>& out, int scan) {
    out.push_back({0, false});
    out.push_back({scan, false});
}

void key(std::vector<DecodedKey>& out, int code) { out.push_back({code, false}); }

bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Alt with a letter, as the Esc prefix or the eighth bit brings it.
void alt_letter(std::vector<DecodedKey>& out, unsigned char c) {
    if (!is_letter(c)) return;
    ext(out, alt_scan(static_cast<char>(c)));
}

// The first number of a parameter string ("1;5" gives 1); -1 when absent or private.
int first_param(const std::string& p) {
    if (p.empty() || p[0] < '0' || p[0] > '9') return -1;
    int n = 0;
    for (char c : p) {
        if (c < '0' || c > '9') break;
        if (n < 10000) n = n * 10 + (c - '0');
    }
    return n;
}

bool is_private(const std::string& p) { return !p.empty() && p[0] >= '<' && p[0] <= '?'; }

// Arrows, Home/End and F1..F4 share their final byte between CSI and SS3 forms.
bool cursor_final(unsigned char f, std::vector<DecodedKey>& out) {
    switch (f) {
    case 'A': ext(out, SC_UP); return true;
    case 'B': ext(out, SC_DOWN); return true;
    case 'C': ext(out, SC_RIGHT); return true;
    case 'D': ext(out, SC_LEFT); return true;
    case 'H': ext(out, SC_HOME); return true;
    case 'F': ext(out, SC_END); return true;
    case 'P': case 'Q': case 'R': case 'S': ext(out, SC_F1 + (f - 'P')); return true;
    default: return false;
    }
}

// VT220 style keys: ESC [ n ~ (rxvt sends ^ $ @ for the modified forms).
void tilde_key(int n, std::vector<DecodedKey>& out) {
    switch (n) {
    case 1: case 7: ext(out, SC_HOME); return;
    case 2: ext(out, SC_INS); return;
    case 3: ext(out, SC_DEL); return;
    case 4: case 8: ext(out, SC_END); return;
    case 5: ext(out, SC_PGUP); return;
    case 6: ext(out, SC_PGDN); return;
    case 23: ext(out, SC_F11); return;
    case 24: ext(out, SC_F12); return;
    default:
        if (n >= 11 && n <= 15) ext(out, SC_F1 + (n - 11));
        else if (n >= 17 && n <= 21) ext(out, SC_F1 + 5 + (n - 17));
    }
}

}  // namespace

void KeyDecoder::reset() {
    state_ = State::Ground;
    paste_ = false;
    after_cr_ = false;
    params_.clear();
    overlong_ = false;
    after_esc_ = false;
    need_ = seen_ = 0;
}

void KeyDecoder::ground(unsigned char b, std::vector<DecodedKey>& out) {
    if (paste_) {
        paste_ground(b, out);
        return;
    }
    switch (b) {
    case 27: state_ = State::Esc; return;
    case 13: case 10: key(out, KEY_ENTER); return;
    case 127: case 8: key(out, KEY_BS); return;
    case 0:  // would read as the prefix of an extended key
    case 3:  // Ctrl-C is the break, never a key
        return;
    default:
        if (b < 0x80) key(out, b);
        else start_utf8(b, false, out);
    }
}

// Pasted text is typed as if keyed, line by line: CR, LF and CR LF each end one line. A tab
// becomes a blank (it separates words in pasted component lines); other control characters
// and any escape sequence but the end mark are dropped, so a paste never acts as a command key.
void KeyDecoder::paste_ground(unsigned char b, std::vector<DecodedKey>& out) {
    const bool after_cr = after_cr_;
    after_cr_ = false;
    switch (b) {
    case 27: state_ = State::Esc; return;
    case 13: emit(out, KEY_ENTER); after_cr_ = true; return;
    case 10: if (!after_cr) emit(out, KEY_ENTER); return;
    case 9: emit(out, ' '); return;
    default:
        if (b < 0x20 || b == 0x7F) return;
        if (b < 0x80) emit(out, b);
        else start_utf8(b, false, out);
    }
}

void KeyDecoder::start_utf8(unsigned char lead, bool after_esc, std::vector<DecodedKey>& out) {
    after_esc_ = after_esc;
    lead_ = lead;
    seen_ = 0;
    if (lead >= 0xC2 && lead <= 0xDF) { need_ = 1; cp_ = lead & 0x1F; min_ = 0x80; }
    else if (lead >= 0xE0 && lead <= 0xEF) { need_ = 2; cp_ = lead & 0x0F; min_ = 0x800; }
    else if (lead >= 0xF0 && lead <= 0xF4) { need_ = 3; cp_ = lead & 0x07; min_ = 0x10000; }
    else {
        // Not a UTF-8 lead: a terminal that sends Meta as the eighth bit.
        state_ = State::Ground;
        if (!after_esc && !paste_) alt_letter(out, lead & 0x7F);
        return;
    }
    state_ = State::Utf8;
}

void KeyDecoder::feed(unsigned char b, std::vector<DecodedKey>& out) {
    switch (state_) {
    case State::Ground:
        ground(b, out);
        return;

    case State::Esc:
        state_ = State::Ground;
        if (paste_ && b != '[') {  // a pasted Esc is dropped
            paste_ground(b, out);
            return;
        }
        if (b == '[') { state_ = State::Csi; params_.clear(); overlong_ = false; }
        else if (b == 'O') { state_ = State::Ss3; params_.clear(); overlong_ = false; }
        else if (b == 27) { key(out, KEY_ESC); state_ = State::Esc; }
        else if (is_letter(b)) alt_letter(out, b);
        else if (b >= 0x80) start_utf8(b, true, out);
        // Esc with anything else is an Alt combination the PC has no code for.
        return;

    case State::Csi:
        if (b == '[' && params_.empty() && !overlong_ && !paste_) { state_ = State::LinuxF; return; }
        if (b >= 0x20 && b <= 0x3F) {
            if (params_.size() < MAX_PARAMS) params_ += static_cast<char>(b);
            else overlong_ = true;
            return;
        }
        state_ = State::Ground;
        if (b >= 0x40 && b <= 0x7E) { if (!overlong_) csi_final(b, out); return; }
        ground(b, out);  // a broken sequence: drop it, the byte starts afresh
        return;

    case State::Ss3:
        if (b >= 0x30 && b <= 0x3F) {
            if (params_.size() < MAX_PARAMS) params_ += static_cast<char>(b);
            else overlong_ = true;
            return;
        }
        state_ = State::Ground;
        if (b >= 0x40 && b <= 0x7E) { if (!overlong_) ss3_final(b, out); return; }
        ground(b, out);
        return;

    case State::LinuxF:
        state_ = State::Ground;
        if (b >= 'A' && b <= 'E') ext(out, SC_F1 + (b - 'A'));
        else if (b < 0x20 || b >= 0x7F) ground(b, out);
        return;

    case State::Utf8:
        if ((b & 0xC0) != 0x80) {
            state_ = State::Ground;
            if (seen_ == 0 && !after_esc_ && !paste_) alt_letter(out, lead_ & 0x7F);
            ground(b, out);
            return;
        }
        cp_ = (cp_ << 6) | (b & 0x3F);
        ++seen_;
        if (seen_ < need_) return;
        state_ = State::Ground;
        if (after_esc_ || cp_ < min_ || cp_ > 0x10FFFF || (cp_ >= 0xD800 && cp_ <= 0xDFFF)) return;
        if (const int c = unicode_to_cp437(cp_); c > 0) emit(out, c);
        return;
    }
}

void KeyDecoder::csi_final(unsigned char f, std::vector<DecodedKey>& out) {
    if (paste_) {  // inside a paste only the end mark means anything
        if (f == '~' && params_ == "201") paste_ = false;
        return;
    }
    if (f == '~' && params_ == "200") {
        paste_ = true;
        after_cr_ = false;
        return;
    }
    if (is_private(params_)) return;  // mouse, focus and other reports
    if (f == 'Z') { ext(out, SC_SHIFT_TAB); return; }
    if (f == '~' || f == '^' || f == '$' || f == '@') { tilde_key(first_param(params_), out); return; }
    if (f == 'R' && params_.find(';') != std::string::npos && first_param(params_) != 1) return;
    cursor_final(f, out);
}

void KeyDecoder::ss3_final(unsigned char f, std::vector<DecodedKey>& out) {
    if (cursor_final(f, out)) return;
    // The numeric keypad in application mode.
    if (f == 'M') key(out, KEY_ENTER);
    else if (f >= 'p' && f <= 'y') key(out, '0' + (f - 'p'));
    else if (f == 'j') key(out, '*');
    else if (f == 'k') key(out, '+');
    else if (f == 'l') key(out, ',');
    else if (f == 'm') key(out, '-');
    else if (f == 'n') key(out, '.');
    else if (f == 'o') key(out, '/');
    else if (f == 'X') key(out, '=');
}

void KeyDecoder::timeout(std::vector<DecodedKey>& out) {
    if (paste_) return;  // the rest of the paste is still to come
    const State s = state_;
    state_ = State::Ground;
    switch (s) {
    case State::Esc:
        key(out, KEY_ESC);
        return;
    case State::Ss3:
        if (params_.empty() && !overlong_) alt_letter(out, 'O');
        return;
    case State::Utf8:
        if (seen_ == 0 && !after_esc_) alt_letter(out, lead_ & 0x7F);
        return;
    default:
        return;
    }
}

std::vector<DecodedKey> decode_input(std::string_view bytes) {
    KeyDecoder d;
    std::vector<DecodedKey> out;
    for (unsigned char b : bytes) d.feed(b, out);
    if (d.pending()) d.timeout(out);
    return out;
}

std::vector<int> decode_keys(std::string_view bytes) {
    std::vector<int> codes;
    for (const DecodedKey& k : decode_input(bytes)) codes.push_back(k.code);
    return codes;
}

}  // namespace korvu
