// Turns the bytes a terminal sends into PC key codes: a character (code page 437), or 0
// followed by a scan code. Pure: no terminal, no clock; the caller reports the pauses.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace korvu {

class KeyDecoder {
public:
    // One input byte; any completed key codes are appended to out.
    void feed(unsigned char b, std::vector<int>& out);
    // No byte followed within the Esc delay: a lone Esc is the Esc key, a lone Esc O is Alt-O,
    // a partial sequence is dropped.
    void timeout(std::vector<int>& out);
    // Whether bytes are held waiting for the rest of a sequence (the caller then times out).
    bool pending() const { return state_ != State::Ground; }
    void reset();

private:
    enum class State { Ground, Esc, Csi, Ss3, LinuxF, Utf8 };
    void ground(unsigned char b, std::vector<int>& out);
    void start_utf8(unsigned char lead, bool after_esc, std::vector<int>& out);
    void csi_final(unsigned char f, std::vector<int>& out);
    void ss3_final(unsigned char f, std::vector<int>& out);

    State state_ = State::Ground;
    std::string params_;   // parameter and intermediate bytes of a CSI or SS3 sequence
    bool overlong_ = false;  // more parameter bytes than any key sends
    bool after_esc_ = false;
    unsigned char lead_ = 0;
    int need_ = 0, seen_ = 0;
    char32_t cp_ = 0, min_ = 0;
};

// Decodes a whole byte string as typed, then a pause (so a trailing lone Esc is Esc).
std::vector<int> decode_keys(std::string_view bytes);

}  // namespace korvu
