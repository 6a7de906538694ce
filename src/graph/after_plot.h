// What the graph command does with a plotted graph: shows the plain-text graph, writes the
// print mode's file, offers to print it, to rename it and lists it, then offers another plot.
#pragma once
#include <string>
#include <string_view>

namespace korvu::inline KORVU_NS {

// After PLOT_GRAPH has written the plain-text graph file. all_files: the command came from
// Alt-G, so the text file stays and every mode's file is written. True when the user asks
// to plot the same sweep again; false after ESC.
bool AFTER_PLOT(bool all_files);

// The name a rename gives the graph file for a typed answer: its base name in upper case,
// cut to the eight characters DOS keeps, with the mode's extension ext. Empty when DOS would
// refuse the name, a folder or a drive in it included, so a rename never leaves the graph
// folder.
std::string RENAMED_GRAPH(std::string_view typed, std::string_view ext);

}  // namespace korvu
