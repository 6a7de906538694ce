#include "circuit/circuit.h"
#include "open_circuit/circuit_file.h"
#include "edit/nodes.h"
#include "core/build.h"
#include "core/numtext.h"
#include "console/console.h"
#include "ui/console_utils.h"

namespace korvu::inline KORVU_NS {

bool CHECK_NODES() {
    MESSAGE_LINE(NO_MESSAGE);
    bool error = false;
    const NodeCheck nodes = check_nodes(NONODES, NODEIN, NODEOUT, NODECOM);
    if (nodes.too_few || nodes.port_beyond) {
        WRITE("\r\n");
        WRITELN(" ERROR in definition of Input/Output/Common Nodes !" + SIX_BELLS);
        error = true;
    }
    if (nodes.too_many) {
        WRITE("\r\n");
        WRITELN(" ERROR - " + int_text(NONODES) + " nodes defined - " + int_text(MAX_NODES) +
                " is the maximum for this version." + SIX_BELLS);
        error = true;
    }
    if (error) con().delay(3000);
    return error;
}

}  // namespace korvu
