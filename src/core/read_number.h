// The one reader of typed numbers with the SI suffixes: options, tolerances, overlays.
#pragma once
#include <optional>
#include <string>

namespace korvu::inline KORVU_NS {

// A decimal number ("4.7k", "10u", "-3", "1e-9", ".5") with at most one suffix after it:
// f p n u µ m k K M meg MEG G T (M and meg are mega, m milli). Nothing else before or
// after. nullopt for any other text, and for a magnitude a double cannot hold (inf, nan,
// 1e400, 1e-400): what the outputs carry.
std::optional<long double> read_number(const std::string& text);

}  // namespace korvu
