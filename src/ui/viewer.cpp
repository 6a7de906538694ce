#include "ui/viewer.h"

#include "core/numtext.h"
#include "core/runerror.h"
#include "console/console.h"
#include "core/cp437.h"
#include "console/keys.h"
#include "dos/text_file.h"
#include "ui/console_utils.h"

#include <string>

namespace korvu::inline KORVU_NS {

namespace {

constexpr std::size_t LINE_CAP = 255;
constexpr int PAGE_ROWS = 23;

void check(int code, const std::string& place) {
    if (code) run_error(code, place);
}

void open_view(std::string_view name) { check(VIEW_TEXT_FILE.open_read(name), "VIEW_FILE " + std::string(name)); }

// The message line keeps 76 characters. Where a long line number would cut into
// "ESC to Continue", the separators lose their outer blanks instead.
std::string viewer_hint(int first, const std::string& hint) {
    const std::string number = int_text(first);
    std::string t = " Line " + number + "  :  Use  " + hint + "  PgUp/PgDn  Home/End  to view data  :  ESC to Continue ";
    if (t.size() > 77)
        t = " Line " + number + " : Use  " + hint + "  PgUp/PgDn  Home/End  to view data : ESC to Continue ";
    return t;
}

}  // namespace

void VIEW_FILE(std::string_view name, bool wide) {
    Console& c = con();
    open_view(name);
    int count = 0;
    std::string line;
    while (!VIEW_TEXT_FILE.eof()) {
        check(VIEW_TEXT_FILE.read_line(line, LINE_CAP), "VIEW_FILE");
        ++count;
    }
    if (count == 0) {
        VIEW_TEXT_FILE.close();
        WRITELN();
        WRITE("  WARNING - Zero length file ! ");
        BEEP(20);
        WRITELN(" ");
        return;
    }
    c.window(1, 2, 80, 24);
    c.clrscr();
    SET_CURSOR(CURSOR_HIDDEN);
    int first = 1, col = 1;
    const std::string hint = wide ? CP("←↕→") : CP("↑↓");
    for (;;) {
        open_view(name);
        c.gotoxy(1, 1);
        int width = 80;
        MESSAGE_LINE(viewer_hint(first, hint));
        for (int j = 1; j <= count; ++j) {
            check(VIEW_TEXT_FILE.read_line(line, LINE_CAP), "VIEW_FILE");
            if (j < first) continue;
            if (j == count || j == first + PAGE_ROWS - 1) width = 79;
            std::string shown = static_cast<int>(line.size()) >= col ? line.substr(static_cast<std::size_t>(col - 1), static_cast<std::size_t>(width)) : std::string();
            shown.resize(static_cast<std::size_t>(width), ' ');
            WRITE(shown);
            if (width == 79) break;
        }
        const char k = GET_KEY_EXT();
        if (EXT_KEY) {
            switch (static_cast<unsigned char>(k)) {
            case SC_LEFT: col -= 11; break;
            case SC_RIGHT: col += 11; break;
            case SC_UP: first -= 1; break;
            case SC_DOWN: first += 1; break;
            case SC_PGUP: first -= 21; break;
            case SC_PGDN: first += 21; break;
            case SC_HOME: first = 1; break;
            case SC_END: first = count - 22; break;
            default: break;
            }
        }
        if (col < 1) col = 1;
        if (col > 53) col = 53;
        if (!wide) col = 1;
        if (first > count - 22) first = count - 22;
        if (first < 1) first = 1;
        if (k == KEY_ESC && !EXT_KEY) break;
    }
    VIEW_TEXT_FILE.close();
    SET_CURSOR(CURSOR_NORMAL);
    c.window(1, 3, 80, 24);
    MESSAGE_LINE(NO_MESSAGE);
    c.clrscr();
}

}  // namespace korvu
