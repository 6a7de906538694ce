// The single-frequency response command: one table row per typed frequency.
#include "app/response_screen.h"

#include <string>
#include <utility>

#include "open_circuit/response.h"
#include "open_circuit/circuit_file.h"
#include "edit/nodes.h"
#include "core/build.h"
#include "core/numtext.h"
#include "console/console.h"
#include "core/cp437.h"
#include "core/runerror.h"
#include "report/engine_report.h"
#include "ui/circuit_notices.h"
#include "ui/console_utils.h"

namespace korvu::inline KORVU_NS {

namespace {

constexpr std::size_t LINE_CAP = 35;

// ALT_KEY picks the two-line diagnostic form. The table form has fields of 18 + 13 + 12 + 21 + 15
// = 79 columns, so values that fit them stay within an 80-column line.
void write_row() {
    if (ALT_KEY) {
        WRITE(" GAIN     " + sci_text(to_ld(GAIN)) + " dB     PHASE    " + sci_text(to_ld(PHASE)) +
              CP(" °") + "\r\n");
        WRITELN(" Zin      " + sci_text(to_ld(ZIN)) + CP(" Ω      Zout     ") + sci_text(to_ld(ZOUT)) +
                CP(" Ω"));
    } else {
        WRITELN(real_text(to_ld(FREQ), 18, 3) + real_text(to_ld(GAIN), 13, 3) +
                real_text(to_ld(PHASE), 12, 0) + real_text(to_ld(ZIN), 21, 1) +
                real_text(to_ld(ZOUT), 15, 2));
    }
}

// The response at FREQ with its notes, or false when the build cannot compute it there (an
// overflow or an invalid operation of the working type): nothing is drawn then and the
// results of the last frequency stay. A failed read of the file still ends the program.
bool computed_response() {
    try {
        RUN_RESPONSE();
        return true;
    } catch (const RunError& e) {
        if (e.code != RT_FLOAT_OVERFLOW && e.code != RT_INVALID_FLOAT && e.code != RT_DIV_BY_ZERO) throw;
        return false;
    }
}

}  // namespace

void RESPONSE_SCREEN() {
    if (CHECK_NODES()) return;
    if (CHECK_CIRCUIT()) return;
    if (!ALT_KEY)
        WRITELN(std::string(6, ' ') + "FREQUENCY(Hz)" + std::string(6, ' ') + "GAIN(dB)" +
                std::string(5, ' ') + CP("PHASE(°)") + std::string(12, ' ') + CP("Zin(Ω)") +
                std::string(8, ' ') + CP("Zout(Ω)"));
    Console& c = con();
    bool replaced = false;  // told on the message line under the first row of the new file
    for (;;) {
        MESSAGE_LINE(std::exchange(replaced, false) ? REPLACED_TEXT() : " " + ENTER_ARROW + " to return to Main Menu");
        WRITE("Type Frequency (Hz) = ");
        FLUSH_KEYS();
        const std::string line = c.read_line(LINE_CAP);
        WorkReal f{};
        const bool converted = TEXT_TO_REAL(line, f);
        const WorkReal last = FREQ;
        FREQ = converted ? f : WorkReal{};
        if (!converted) return;
        if (FREQ < WorkReal{}) continue;  // ignored without a message
        MESSAGE_LINE(NO_MESSAGE);
        // Each row is of the file the path names now, checked as the screen was entered.
        const PathCheck look = FOLLOW_CIRCUIT_FILE();
        if (look != PathCheck::SAME && (CHECK_NODES() || CHECK_CIRCUIT())) return;
        replaced = look == PathCheck::REPLACED;
        // Refused as the graph's range dialog refuses such a range: asked again.
        if (!computed_response()) {
            FREQ = last;
            continue;
        }
        // The row takes the place of the line above: the prompt, or the last line that
        // RESPONSE wrote itself.
        c.gotoxy(1, c.wherey() > 1 ? c.wherey() - 1 : 1);
        c.delline();
        write_row();
    }
}

}  // namespace korvu
