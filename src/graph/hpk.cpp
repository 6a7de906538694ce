#include "graph/hpk.h"

#include "open_circuit/circuit_file.h"
#include "core/numtext.h"
#include "files/state.h"
#include "graph/axis_rows.h"
#include "graph/graph_file.h"
#include "graph/grid.h"
#include "graph/ranges.h"
#include "graph/sweep.h"
#include "ui/console_utils.h"
#include "ui/run_state.h"

namespace korvu::inline KORVU_NS {

namespace {

constexpr const char* CRLF = "\r\n";
constexpr char FORM_FEED = 12;

std::string esc(std::string_view s) { return "\x1B" + std::string(s); }

// Printer set-up.
const std::string RESET = esc("E");
const std::string END_RASTER = esc("*rbC");  // both the B and the C form in one sequence
const std::string PATTERN_TRANSPARENCY = esc("*p1N");
const std::string PORTRAIT_PERFORATION_SKIP = esc("&l0o1L");
const std::string CLEAR_MARGINS = esc("9");
const std::string RASTER_MODE = esc("*r0U");
const std::string RASTER_QUALITY = esc("*r2Q");
const std::string RESOLUTION_100 = esc("*t100R");
const std::string RASTER_WIDTH_762 = esc("*r762S");

// Fonts: typeface 3 (Courier) at 10 or 16.67 characters per inch; the circuit's name bold
// at twice the character width.
const std::string PITCH_10 = esc("(s10H");
const std::string PITCH_16 = esc("(s16.67H");
const std::string PITCH_5 = esc("(s5H");
const std::string COURIER = esc("(s3T");
const std::string FONT_QUALITY = esc("(s1Q");
const std::string BOLD = esc("(s3B");
const std::string MEDIUM = esc("(s0B");
const std::string UNDERLINE_ON = esc("&d1D");
const std::string UNDERLINE_OFF = esc("&d@");
const std::string SIX_LINES_PER_INCH = esc("&l6D");

// A graph row is 0.16 inch: a text line of 1/6 inch less 2/300 inch.
const std::string ROW_UP_2 = esc("*p-2Y");

// Raster rows: started at the cursor, 12 raster lines up, 16 lines sent, 4 lines up, so the
// text line continues where the raster row began.
const std::string START_RASTER = esc("*r1A");
const std::string RASTER_UP_12 = esc("*b-12Y");
const std::string RASTER_UP_4 = esc("*b-4Y");
constexpr char METHOD_UNPACKED = '0';
constexpr char METHOD_PACKED = '2';
constexpr int TIMES_SENT = 2;  // each plane fills two raster lines

// The raster pixel of graph column 5 and the pixels from one column to the next, so that a
// mark sits near the middle of its character.
struct RasterPitch {
    int first, step;
};
RasterPitch raster_pitch() { return COLUMNS == 132 ? RasterPitch{3, 6} : RasterPitch{5, 10}; }

// Pixels are numbered from 1, pixel 1 in the top bit of byte 0.
void set_pixel(RasterLine& line, int p) {
    line[static_cast<std::size_t>((p - 1) / 8)] |= static_cast<std::uint8_t>(0x80u >> ((p - 1) % 8));
}

int skip_lines_asked() {
    WRITELN();
    WRITE(" Skip how many lines ? ");
    std::int16_t k = 0;  // an answer that is no whole number leaves 0
    bool changed = false;
    READ_INT(k, changed);
    return k;
}

}  // namespace

void PCL_SETUP(std::string& out) {
    out += RESET + END_RASTER + PATTERN_TRANSPARENCY + PORTRAIT_PERFORATION_SKIP + CLEAR_MARGINS + RASTER_MODE +
           RASTER_QUALITY + RESOLUTION_100 + RASTER_WIDTH_762;
}

std::string PITCH_TEXT(std::string_view for_80, std::string_view for_132) {
    return std::string(COLUMNS == 132 ? for_132 : for_80);
}

std::string PACK_ROW(const RasterLine& line) {
    std::string out;
    auto run = [&out](std::uint8_t byte, int repeats) {
        out += static_cast<char>(repeats == 0 ? 0 : 256 - repeats);  // -n: n + 1 copies
        out += static_cast<char>(byte);
    };
    std::uint8_t cur = line[0];
    int n = 0;
    for (int i = 1; i < RASTER_BYTES; ++i) {
        if (line[static_cast<std::size_t>(i)] == cur) {
            ++n;
        } else {
            run(cur, n);
            cur = line[static_cast<std::size_t>(i)];
            n = 0;
        }
    }
    run(cur, n);
    if (out.size() < static_cast<std::size_t>(RASTER_BYTES)) return out;
    return std::string(line.begin(), line.end());
}

void HPK_RASTER_ROW(std::string& out, int r) {
    out += START_RASTER + RASTER_UP_12;
    const RasterPitch pitch = raster_pitch();
    for (int b = 7; b >= 0; --b) {
        RasterLine line{};
        int x = pitch.first;
        for (int c = FIRST_CURVE_COLUMN; c <= COLUMNS - 1; ++c) {
            if ((GRAPH_GRID[c][r] >> b) & 1) {
                set_pixel(line, x);
                set_pixel(line, x + 1);
            }
            x += pitch.step;
        }
        const std::string data = PACK_ROW(line);
        char method = METHOD_PACKED;
        if (data.size() == static_cast<std::size_t>(RASTER_BYTES)) {
            WRITELN("     Data too long for compression @ line" + int_text(r, 4));
            method = METHOD_UNPACKED;
        }
        // Compression method and the transfer of one raster line in one sequence.
        const std::string transfer = esc("*b") + method + "m" + int_text(static_cast<long long>(data.size())) + "W";
        for (int i = 0; i < TIMES_SENT; ++i) out += transfer + data;
    }
    out += RASTER_UP_4 + END_RASTER;
}

void WRITE_HPK() {
    const Defaults& d = DEFAULTS;
    const std::string path = CREATE_GRAPH_FILE(".HPK");
    GraphOut out(path);
    std::string s;
    PCL_SETUP(s);
    out.put(s);

    if (TEST_FACILITY) {
        const int k = skip_lines_asked();
        for (int i = 0; i <= k; ++i) out.line_end();
    }

    const std::string base = BASE_NAME(DATAFILE_NAME.str());
    const std::string gap = spaces(TITLE_GAP > 1 ? TITLE_GAP : 1);
    out.put(PITCH_TEXT(PITCH_10, PITCH_16) + COURIER + FONT_QUALITY + CRLF);
    out.put(" dB:" + gap + PITCH_TEXT(PITCH_5, PITCH_10 + " ") + BOLD + base + PITCH_TEXT(PITCH_10, PITCH_16) +
            MEDIUM + gap + "Rev." + int_text(REV));
    out.line_end();
    out.put("   :" + AXIS_ROWS(AXIS_LAYOUT));
    out.line_end();

    // Moves right over the curve cells to the tick column.
    const std::string to_tick = esc("&a+") + int_text(COLUMNS - 5) + "C";
    for (int r = 1; r <= d.NO_LINES; ++r) {
        s.clear();
        for (int c = 1; c <= 4; ++c) s += static_cast<char>(GRAPH_GRID[c][r]);
        bool curve = false;
        for (int c = FIRST_CURVE_COLUMN; c <= COLUMNS - 1 && !curve; ++c) curve = GRAPH_GRID[c][r] != 0;
        if (curve) HPK_RASTER_ROW(s, r);
        const char tick = static_cast<char>(GRAPH_GRID[COLUMNS][r]);
        if (tick != ' ') s += to_tick + tick;
        s += ROW_UP_2;
        out.put(s);
        out.line_end();
    }

    out.put("   :" + AXIS_ROWS(AXIS_LAYOUT + 1));
    out.line_end();
    out.put("   " + AXIS_ROWS(d.F_CODE));
    out.line_end();
    const std::string m = spaces(FOOTER_GAP);
    out.put(CRLF);
    out.put("  $" + int_text(d.F_CODE) + ".HPK" + m + UNDERLINE_ON + "FREQUENCY (Hz)" + UNDERLINE_OFF + m +
            DATE_TEXT());
    out.line_end();
    out.put(SIX_LINES_PER_INCH + PITCH_10 + std::string(1, FORM_FEED));
    CLOSE_GRAPH_FILE(path);
}

}  // namespace korvu
