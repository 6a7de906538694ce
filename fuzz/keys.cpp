// The terminal's key decoder on any bytes, with pauses (the Esc delay running out) between
// any of them: every key it gives is a PC key code, an extended key is always 0 and a scan
// code, and it never keeps bytes waiting after a pause.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console/key_decoder.h"
#include "support.h"

using namespace korvu;
using korvu::fuzz::check;

namespace {

void check_codes(const std::vector<int>& out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int k = out[i];
        check(k >= 0 && k <= 255, "a key code outside a byte: " + std::to_string(k));
        if (k == 0) {
            check(i + 1 < out.size(), "an extended key without its scan code");
            const int scan = out[++i];
            // Shift-Tab, Alt with a letter, F1..F10, the cursor block, F11 and F12.
            const bool known = scan == 15 || (scan >= 16 && scan <= 50) || (scan >= 59 && scan <= 68) ||
                               (scan >= 71 && scan <= 83) || scan == 133 || scan == 134;
            check(known, "a scan code no PC key has: " + std::to_string(scan));
        } else {
            check(k != 3, "Ctrl-C reached the program as a key");
        }
    }
}

}  // namespace

// Byte 0xFF in the input stands for a pause; every other byte is sent as it is.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    KeyDecoder d;
    std::vector<DecodedKey> out;
    std::string plain;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF) {
            d.timeout(out);
            check(!d.pending(), "bytes still held after a pause");
        } else {
            d.feed(data[i], out);
            plain += static_cast<char>(data[i]);
        }
    }
    if (d.pending()) d.timeout(out);
    check(!d.pending(), "bytes still held after the last pause");
    std::vector<int> codes;
    for (const DecodedKey& k : out) codes.push_back(k.code);
    check_codes(codes);

    // The same bytes typed without pauses.
    check_codes(decode_keys(plain));
    d.reset();
    check(!d.pending(), "bytes still held after a reset");
    return 0;
}
