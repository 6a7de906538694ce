#include "report/engine_report.h"

#include <string>

#include "open_circuit/circuit_file.h"
#include "analysis/kinds.h"
#include "core/build.h"
#include "core/numtext.h"
#include "core/text.h"
#include "console/console.h"
#include "ui/console_utils.h"

namespace korvu::inline KORVU_NS {

void SHOW_Y(const std::string& label, Complex a) {
    WRITE(cut(label, 12));
    WRITE(sci_text(to_ld(a.re), SCI_WIDTH));
    WRITE(std::string(17, ' '));
    WRITELN(sci_text(to_ld(a.im), SCI_WIDTH));
}

void show_response_notes(const ResponseNotes& notes) {
    if (notes.refused) {
        WRITELN("ERROR in RESPONSE\a");
        return;
    }
    for (int i = 0; i < notes.bad_records; ++i) WRITELN("ERROR in RESPONSE\a");
    if (!ALT_KEY) return;
    WRITELN(" Freq" + std::string(5, ' ') + sci_text(to_ld(FREQ), SCI_WIDTH) + " Hz");
    SHOW_Y(" Y11      ", notes.y11);
    SHOW_Y(" Y12      ", notes.y12);
    SHOW_Y(" Y21      ", notes.y21);
    SHOW_Y(" Y22      ", notes.y22);
    WRITELN();
}

void RUN_RESPONSE() { show_response_notes(RESPONSE()); }

bool CHECK_CIRCUIT() {
    if (NONODES < 3 || NONODES > MAX_NODES) return true;  // CHECK_NODES has said why
    const CircuitFaults f = find_circuit_faults();
    auto report = [](const std::string& text) {
        WRITE("\r\n");
        WRITELN(text + SIX_BELLS);
    };

    const std::string ports = int_text(NODEIN) + "/" + int_text(NODEOUT) + "/" + int_text(NODECOM);
    if (f.port_below_one)
        report(" ERROR - Input/Output/Common Nodes " + ports + " must each be 1 or more !");
    if (f.ports_coincide)
        report(" ERROR - Input/Output/Common Nodes " + ports + " must be three different nodes !");
    if (f.record != 0) {
        const std::string which = " ERROR - Record " + int_text(f.record) + " (" + kind_label(f.kind) + ")";
        switch (f.fault) {
        case RecordFault::NODE:
            report(which + " uses node " + int_text(f.node) + " - the circuit has nodes 1 to " +
                   int_text(NONODES) + " !");
            break;
        case RecordFault::ZERO_R: report(which + " has a resistance of 0 !"); break;
        case RecordFault::ZERO_BETA: report(which + " has a Beta of 0 !"); break;
        case RecordFault::ZERO_FT: report(which + " has an Ft of 0 !"); break;
        case RecordFault::ZERO_ZIN: report(which + " has a Zin of 0 !"); break;
        case RecordFault::NEGATIVE_LPLS: report(which + " has Lp and Ls of opposite signs !"); break;
        case RecordFault::NONE: break;
        }
    }

    if (f.any()) con().delay(3000);
    return f.any();
}

}  // namespace korvu
