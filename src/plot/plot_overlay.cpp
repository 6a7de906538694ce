// Measured curves for a Bode plot: a CSV as korvu sweep writes it, or a Touchstone .s2p.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <sstream>

#include "plot/bode_plot.h"
#include "core/full_text.h"
#include "plot/plot_error.h"

namespace korvu::inline KORVU_NS::plot {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A whole field as a number: "1e3", "-inf" (a zero gain), nothing else.
bool number(const std::string& field, double& v) {
    std::size_t a = field.find_first_not_of(" \t\r"), b = field.find_last_not_of(" \t\r");
    if (a == std::string::npos) return false;
    const std::string t = field.substr(a, b - a + 1);
    char* end = nullptr;
    v = std::strtod(t.c_str(), &end);
    return end == t.c_str() + t.size();
}

[[noreturn]] void fault(const std::string& path, std::size_t line, const std::string& why) {
    throw plot::PlotError(plot::PlotError::About::OVERLAY, "'" + path + "' line " + std::to_string(line) + ": " + why);
}

void read_csv(std::istream& in, const std::string& path, BodeOverlay& m) {
    std::string line;
    std::size_t n = 0;
    while (std::getline(in, line)) {
        ++n;
        if (line.find_first_not_of(" \t\r") == std::string::npos || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream ss(line);
        for (std::string f; std::getline(ss, f, ',');) fields.push_back(f);
        double f = 0;
        if (fields.empty() || !number(fields[0], f)) {
            if (m.freq.empty()) continue;  // the header
            fault(path, n, "not a row of numbers");
        }
        double v[4] = {NAN, NAN, NAN, NAN};
        if (fields.size() < 3) fault(path, n, "give frequency, gain (dB) and phase (degrees) at least");
        for (std::size_t i = 1; i < 5 && i < fields.size(); ++i)
            if (!number(fields[i], v[i - 1])) fault(path, n, "column " + std::to_string(i + 1) + " is not a number");
        if (!(f > 0) || !std::isfinite(f)) fault(path, n, "the frequency must be above 0 Hz");
        m.freq.push_back(f);
        m.gain.push_back(v[0]);
        m.phase.push_back(v[1]);
        m.zin.push_back(v[2]);
        m.zout.push_back(v[3]);
    }
}

// Touchstone 1: "# [unit] [S] [MA|DB|RI] [R n]", nine numbers a frequency, '!' comments.
void read_s2p(std::istream& in, const std::string& path, BodeOverlay& m) {
    double unit = 1e9;
    std::string format = "ma";
    bool options = false;
    std::vector<double> row;
    std::size_t n = 0, row_line = 0;
    std::string line;
    while (std::getline(in, line)) {
        ++n;
        line = line.substr(0, line.find('!'));
        std::stringstream ss(line);
        std::string w;
        if (!(ss >> w)) continue;
        if (w[0] == '[') fault(path, n, "Touchstone 2 keywords are not read; give a Touchstone 1 .s2p file");
        if (w == "#") {
            if (options) continue;  // only the first option line counts
            options = true;
            while (ss >> w) {
                w = lower(w);
                if (w == "hz") unit = 1;
                else if (w == "khz") unit = 1e3;
                else if (w == "mhz") unit = 1e6;
                else if (w == "ghz") unit = 1e9;
                else if (w == "ma" || w == "db" || w == "ri") format = w;
                else if (w == "r") ss >> w;
                else if (w != "s") fault(path, n, "'" + w + "': only S parameters are read");
            }
            continue;
        }
        std::stringstream all(line);
        while (all >> w) {
            double v = 0;
            if (!number(w, v)) fault(path, n, "'" + w + "' is not a number");
            if (row.empty()) row_line = n;
            row.push_back(v);
            if (row.size() < 9) continue;
            const double f = row[0] * unit;
            if (!(f > 0) || !std::isfinite(f)) fault(path, row_line, "the frequency must be above 0 Hz");
            // S21: the gain and phase of the two-port between the reference resistances.
            double db, deg;
            if (format == "ri") {
                db = 20 * std::log10(std::hypot(row[3], row[4]));
                deg = std::atan2(row[4], row[3]) * 180 / M_PI;
            } else {
                db = format == "db" ? row[3] : 20 * std::log10(row[3]);
                deg = row[4];
            }
            m.freq.push_back(f);
            m.gain.push_back(db);
            m.phase.push_back(deg);
            m.zin.push_back(NAN);
            m.zout.push_back(NAN);
            row.clear();
        }
    }
    if (!row.empty()) fault(path, row_line, "a frequency with fewer than nine numbers: not a two-port");
}

}  // namespace

BodeOverlay read_overlay(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    BodeOverlay m;
    m.label = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = m.label.find_last_of('.');
    const std::string ext = dot == std::string::npos ? "" : lower(m.label.substr(dot));
    if (ext != ".csv" && ext != ".s2p")
        throw plot::PlotError(plot::PlotError::About::OVERLAY, "'" + path + "': give a .csv file as korvu sweep writes it or a .s2p Touchstone file");
    struct stat sb{};
    if (::stat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode))
        throw plot::PlotError(plot::PlotError::About::OVERLAY, "'" + path + "': not a file that can be read");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw plot::PlotError(plot::PlotError::About::OVERLAY, "'" + path + "': cannot be read");
    if (ext == ".csv") read_csv(in, path, m);
    else read_s2p(in, path, m);
    if (m.freq.empty()) throw plot::PlotError(plot::PlotError::About::OVERLAY, "'" + path + "': no points in it");
    // The plot takes a curve's points in rising frequency.
    std::vector<std::size_t> order(m.freq.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return m.freq[a] < m.freq[b]; });
    BodeOverlay sorted{m.label, {}, {}, {}, {}, {}};
    for (std::size_t i : order) {
        sorted.freq.push_back(m.freq[i]);
        sorted.gain.push_back(m.gain[i]);
        sorted.phase.push_back(m.phase[i]);
        sorted.zin.push_back(m.zin[i]);
        sorted.zout.push_back(m.zout[i]);
    }
    return sorted;
}

}  // namespace korvu::plot
