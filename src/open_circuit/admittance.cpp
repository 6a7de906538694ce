// The matrix as the program keeps it.
#include "open_circuit/admittance.h"

namespace korvu::inline KORVU_NS {

Complex YMAT[MAX_NODES + 1][MAX_NODES + 1];
WorkReal OMEGA;

}  // namespace korvu
