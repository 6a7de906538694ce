#include "files/header_edit.h"

#include <cstdint>
#include <string>

#include "open_circuit/circuit_file.h"
#include "circuit/record.h"
#include "core/numtext.h"
#include "console/console.h"
#include "ui/console_utils.h"

namespace korvu::inline KORVU_NS {

namespace {

void summary(const CircuitRecord& r) {
    WRITELN();
    WRITELN("Message : " + r.MESSAGE() + " : Rev. " + int_text(r.REV()) + " : Ver. " + int_text(r.VER()));
}

// A number typed on one line, as a number is read from the keyboard: leading blanks are
// skipped and the first word must be a whole number in lo..hi. Anything else keeps value.
void read_number(long& value, long lo, long hi) {
    const std::string line = con().read_line(30);
    const auto start = line.find_first_not_of(' ');
    if (start == std::string::npos) return;
    const auto end = line.find(' ', start);
    long v;
    if (!parse_long(line.substr(start, end == std::string::npos ? end : end - start), v)) return;
    if (v < lo || v > hi) return;
    value = v;
}

// Asks whether to change a field; on "Y" writes the entry's prompt on a new line.
bool want_change(const char* question, const char* prompt) {
    WRITELN();
    WRITE(question);
    if (GET_ANSWER() != 'Y') return false;
    WRITELN();
    WRITE(prompt);
    return true;
}

}  // namespace

void EDIT_HEADER() {
    CircuitRecord r;
    READ_RECORD(0, r);
    summary(r);

    if (want_change("Change message ? ", "Type new message   : ")) r.set_MESSAGE(con().read_line(MESSAGE_CAP));

    if (want_change("Change Rev. No. ? ", "Type new Rev. No.   : ")) {
        long rev = r.REV();
        read_number(rev, 0, 32767);
        r.set_REV(static_cast<std::int16_t>(rev));
        REV = static_cast<std::int16_t>(rev);
    }

    if (want_change("Change Ver. No. ? ", "Type new Ver. No.   : ")) {
        long ver = r.VER();
        read_number(ver, 0, 65535);
        r.set_VER(static_cast<std::uint16_t>(ver));
    }

    WRITE_RECORD(0, r);
    summary(r);
    PRESS_ANYKEY();
}

}  // namespace korvu
