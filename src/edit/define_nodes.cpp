#include <cstdint>
#include <string>

#include "open_circuit/circuit_file.h"
#include "edit/nodes.h"
#include "core/numtext.h"
#include "console/console.h"
#include "ui/console_utils.h"

namespace korvu::inline KORVU_NS {

namespace {

constexpr std::size_t ANSWER_CAP = 127;

// One answer to a Define prompt: blank lines are passed over, the first word is the
// number and the rest of the line is dropped. False when the word is not a whole number
// in the 16-bit range.
bool read_node_answer(std::int16_t& v) {
    for (;;) {
        const std::string line = con().read_line(ANSWER_CAP);
        const auto start = line.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        const auto end = line.find(' ', start);
        const std::string word =
            line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        return parse_int16(word, v);
    }
}

// Writes the prompt and reads until an answer is a number that accept() takes; an answer
// that is no number leaves the node as it was and asks again.
template <class Accept>
void ask_node(const char* prompt, std::int16_t& node, Accept accept) {
    for (;;) {
        WRITE(prompt);
        std::int16_t v;
        if (!read_node_answer(v)) continue;
        node = v;
        if (accept()) return;
    }
}

}  // namespace

void DEFINE_NODES() {
    MESSAGE_LINE(NO_MESSAGE);

    NONODES = 0;
    const long n = RECORD_COUNT();
    CircuitRecord r;
    for (long i = 1; i < n; ++i) {
        READ_RECORD(i, r);
        for (int k = 1; k <= 4; ++k)
            if (r.N(k) > NONODES) NONODES = r.N(k);
    }

    if (NONODES < 3) {
        WRITELN("   Only" + int_text(NONODES, 2) + " Nodes defined ! \a");
        PRESS_ANYKEY();
        return;
    }

    WRITE("\n\n");
    WRITE("NONODES = " + int_text(NONODES, 3) + "    NODEIN = " + int_text(NODEIN, 3) +
          "    NODEOUT = " + int_text(NODEOUT, 3) + "    NODECOM = " + int_text(NODECOM, 3) + "\n");
    WRITELN();

    char answer = 'Y';
    if (NODEIN > 0 && NODEIN <= NONODES && NODEOUT <= NONODES && NODECOM <= NONODES) {
        WRITE("Do you wish to change nodes ? ");
        answer = GET_ANSWER();
    }
    if (answer == 'Y') {
        WRITELN();
        ask_node("\r\nDefine NODEIN  ", NODEIN, [] { return IN_RANGE(NODEIN, 1, NONODES); });
        ask_node("Define NODEOUT ", NODEOUT,
                 [] { return IN_RANGE(NODEOUT, 1, NONODES) && NODEOUT != NODEIN; });
        ask_node("Define NODECOM ", NODECOM, [] {
            return IN_RANGE(NODECOM, 1, NONODES) && NODECOM != NODEOUT && NODECOM != NODEIN;
        });
    }

    // The stored revision runs to 32767 and stays there.
    if (REV < 32767) REV = static_cast<std::int16_t>(REV + 1);
    READ_RECORD(0, r);
    r.set_N(1, static_cast<std::uint8_t>(NONODES));
    r.set_N(2, static_cast<std::uint8_t>(NODEIN));
    r.set_N(3, static_cast<std::uint8_t>(NODEOUT));
    r.set_N(4, static_cast<std::uint8_t>(NODECOM));
    r.set_REV(REV);
    WRITE_RECORD(0, r);
}

}  // namespace korvu
