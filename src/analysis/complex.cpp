#include "analysis/complex.h"

#include "core/numtext.h"
#include "core/text.h"
#include "ui/console_utils.h"

namespace korvu {

const Complex C_ZERO = {WorkReal(0), WorkReal(0)};
const Complex C_ONE = {WorkReal(1), WorkReal(0)};
const Complex C_MINUS_ONE = {WorkReal(-1), WorkReal(0)};

void SHOW_Y(const std::string& label, Complex a) {
    WRITE(cut(label, 12));
    WRITE(sci_text(to_ld(a.re), SCI_WIDTH));
    WRITE(std::string(17, ' '));
    WRITELN(sci_text(to_ld(a.im), SCI_WIDTH));
}

}  // namespace korvu
