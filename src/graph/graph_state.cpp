#include "graph/graph_state.h"

namespace korvu {

bool SUPERIMPOSE = false;
bool ENHANCED = false;
bool CLEAR_DATA = true;
WorkReal START_FREQ = 0;
WorkReal END_FREQ = 0;

}  // namespace korvu
