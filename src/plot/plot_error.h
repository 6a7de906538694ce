// What the plots refuse (a look that cannot be drawn, a curve that cannot be read, a file
// that cannot be written), and which of the plot's choices it is about, so a caller can
// name that choice its own way.
#pragma once
#include <stdexcept>
#include <string>

namespace korvu::inline KORVU_NS::plot {

struct PlotError : std::runtime_error {
    enum class About {
        NONE,     // the drawing or its file
        PANELS,   // the list of panels
        XLIM,     // the frequency axis' ends
        YLIM,     // a panel's axis ends
        SIZE,     // the picture's size
        DPI,      // the PNG's resolution
        OVERLAY,  // a measured curve's file
    };
    About about = About::NONE;
    std::string detail;  // what is wrong, after the choice it is about

    // what() is the whole message.
    explicit PlotError(const std::string& what) : std::runtime_error(what), detail(what) {}
    // what() names the choice in plain words: "resolution must lie in 24..1200".
    PlotError(About a, const std::string& why) : std::runtime_error(plain(a) + " " + why), about(a), detail(why) {}

private:
    static std::string plain(About a) {
        switch (a) {
        case About::NONE: break;
        case About::PANELS: return "the plot";
        case About::XLIM: return "frequency axis";
        case About::YLIM: return "axis";
        case About::SIZE: return "size";
        case About::DPI: return "resolution";
        case About::OVERLAY: return "measured curve";
        }
        return "plot";
    }
};

}  // namespace korvu::plot
