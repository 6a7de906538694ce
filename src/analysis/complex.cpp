/*
 * Gives the complex constants that complex.h declares extern their one shared definition.
 */
#include "analysis/complex.h"


namespace korvu::inline KORVU_NS {

const Complex C_ZERO = {WorkReal(0), WorkReal(0)};
const Complex C_ONE = {WorkReal(1), WorkReal(0)};
const Complex C_MINUS_ONE = {WorkReal(-1), WorkReal(0)};

}  // namespace korvu
