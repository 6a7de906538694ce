// korvu preview: a graph file as the printer would put it on paper, a PNG for each page.
#pragma once
#include <optional>
#include <string>

namespace korvu::inline KORVU_NS::cli {

struct PreviewOptions {
    std::string file, png;
    std::optional<int> page;
};

int run_preview(const PreviewOptions& o);

}  // namespace korvu::cli
