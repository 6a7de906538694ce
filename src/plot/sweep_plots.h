// The Bode plots of korvu sweep and korvu tolerance: their titles, legends and bands.
#pragma once
#include <string>
#include <vector>

#include "formats/sweep_rows.h"
#include "formats/tolerance_tables.h"
#include "plot/bode_plot.h"

namespace korvu::inline KORVU_NS::plot {

// A sweep's plot, before its points: titled by the one circuit's message and name, or by
// the count of circuits, each in the legend.
BodeStream sweep_plot(const std::vector<formats::SweptCircuit>& circuits, const studies::SweepPlan& plan, const BodeOptions& look);

// A tolerance study's plot: the nominal curve with its spread shaded, titled by the
// circuit's message (code page 437 text) and name and the tolerances, with the spread's
// deviation from the nominal in a panel of its own and the masks drawn.
BodePlot tolerance_plot(const formats::ToleranceTables& r, const std::string& message, const std::vector<std::string>& tols,
                        const std::vector<studies::MaskRule>& masks = {});

}  // namespace korvu::plot
