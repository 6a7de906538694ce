// The LaserJet graph file: the text of the graph in a fixed-pitch font and every curve row
// as PCL raster graphics at 100 dots per inch, packed with compression method 2.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvu::inline KORVU_NS {

// One raster line: 768 pixels, the first in the top bit of byte 0.
constexpr int RASTER_BYTES = 96;
using RasterLine = std::array<std::uint8_t, RASTER_BYTES>;

// Writes GRF_PATH + base name + ".HPK" from GRAPH_GRID under the layout values of the
// running graph command; GRAPH_NAME names it afterwards. With the test facility on it asks
// how many blank lines to put before the graph. A failed write ends the program.
void WRITE_HPK();

// The printer's initialisation: reset, raster graphics ended, portrait, margins cleared,
// 100 dots per inch over 762 pixels.
void PCL_SETUP(std::string& out);
// The first text for an 80-column graph, the second for a 132-column one.
std::string PITCH_TEXT(std::string_view for_80, std::string_view for_132);
// The raster part of graph row r: eight planes of marks, each sent twice. A plane that
// does not pack smaller is sent unpacked, with a note on the screen.
void HPK_RASTER_ROW(std::string& out, int r);
// Method 2 packing with repeat runs and one-byte literals: the packed bytes when they are
// fewer than 96, otherwise the 96 bytes as they are.
std::string PACK_ROW(const RasterLine& line);

}  // namespace korvu
