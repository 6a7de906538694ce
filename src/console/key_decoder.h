// Turns the bytes a terminal sends into PC key codes: a character (code page 437), or 0
// followed by a scan code. Pure: no terminal, no clock; the caller reports the pauses.
// Text the terminal marks as pasted (ESC [ 200 ~ ... ESC [ 201 ~) comes out as characters
// and Enters marked as pasted, so the discard of typed-ahead keys can spare it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace korvu::inline KORVU_NS {

struct DecodedKey {
    int code = 0;
    bool pasted = false;
    bool operator==(const DecodedKey& o) const { return code == o.code && pasted == o.pasted; }
};

class KeyDecoder {
public:
    // One input byte; any completed key codes are appended to out.
    void feed(unsigned char b, std::vector<DecodedKey>& out);
    // No byte followed within the Esc delay: a lone Esc is the Esc key, a lone Esc O is Alt-O,
    // a partial sequence is dropped.
    void timeout(std::vector<DecodedKey>& out);
    // Whether bytes are held waiting for the rest of a sequence (the caller then times out).
    // Inside a paste nothing times out: the end mark is awaited however slowly it comes.
    bool pending() const { return !paste_ && state_ != State::Ground; }
    bool in_paste() const { return paste_; }
    // Forgets a partial sequence and any paste in progress.
    void reset();

private:
    enum class State { Ground, Esc, Csi, Ss3, LinuxF, Utf8 };
    void ground(unsigned char b, std::vector<DecodedKey>& out);
    void paste_ground(unsigned char b, std::vector<DecodedKey>& out);
    void start_utf8(unsigned char lead, bool after_esc, std::vector<DecodedKey>& out);
    void csi_final(unsigned char f, std::vector<DecodedKey>& out);
    void ss3_final(unsigned char f, std::vector<DecodedKey>& out);
    void emit(std::vector<DecodedKey>& out, int code) const { out.push_back({code, paste_}); }

    State state_ = State::Ground;
    std::string params_;   // parameter and intermediate bytes of a CSI or SS3 sequence
    bool overlong_ = false;  // more parameter bytes than any key sends
    bool after_esc_ = false;
    unsigned char lead_ = 0;
    int need_ = 0, seen_ = 0;
    char32_t cp_ = 0, min_ = 0;
    bool paste_ = false;     // between the paste marks
    bool after_cr_ = false;  // a pasted CR was the last byte: an LF after it is the same line end
};

// Decodes a whole byte string as typed, then a pause (so a trailing lone Esc is Esc).
std::vector<int> decode_keys(std::string_view bytes);
// The same, with each key's paste mark.
std::vector<DecodedKey> decode_input(std::string_view bytes);

}  // namespace korvu
