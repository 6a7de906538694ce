/*
 * Repaints the title rows through a window of their own, then sets the working window, rows 3 to
 * 24, whatever window the caller had.
 */
#include "core/build.h"
#include "core/numtext.h"
#include "console/console.h"
#include "ui/console_utils.h"
#include "ui/run_state.h"
#include "ui/title_line.h"

namespace korvu::inline KORVU_NS {

void TITLE_LINE() {
    Console& c = con();
    const int cx = c.wherex(), cy = c.wherey();
    c.window(1, 1, 80, 2);
    c.clrscr();
    SET_ATTR(ROLE_HIGHLIGHT);
    c.gotoxy(2, 1);
    WRITE(std::string("    KORVU  ") + BUILD_LABEL + "  :  Ver " + VERSION_TEXT + "/" + int_text(MAX_NODES));
    WRITE("      " + BASE_NAME(DATAFILE_NAME.str()) + "      " + DATE_TEXT() + "   ");
    SET_ATTR(ROLE_NORMAL);
    c.window(1, 3, 80, 24);
    // Comes last, since the position counts from the window in force.
    c.gotoxy(cx, cy);
}

}  // namespace korvu
