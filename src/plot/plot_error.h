// What the plots refuse (a look that cannot be drawn, a curve that cannot be read, a file
// that cannot be written); what() is the whole message.
#pragma once
#include <stdexcept>

namespace korvu::inline KORVU_NS::plot {

struct PlotError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace korvu::plot
