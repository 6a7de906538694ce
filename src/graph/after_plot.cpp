#include "graph/after_plot.h"

#include "core/runerror.h"
#include "files/state.h"
#include "graph/graph_file.h"
#include "graph/mode_files.h"
#include "graph/ranges.h"
#include "console/console.h"
#include "dos/dos.h"
#include "console/keys.h"
#include "dos/printer_device.h"
#include "dos/program_runner.h"
#include "printer/text_out.h"
#include "ui/console_utils.h"
#include "ui/run_program.h"
#include "ui/title_line.h"
#include "ui/viewer.h"

namespace korvu::inline KORVU_NS {

namespace {

constexpr std::size_t NAME_LINE_CAP = 12;
constexpr std::size_t DOS_BASE_CAP = 8;
const std::string FORM_FEED = "\f";

// The IBM, E24 and HPK files end with their own form feed; the others need one sent. Told
// by the printed file's own mode, as Alt-G prints the last file written whatever LPT is.
bool ends_with_form_feed(const std::string& ext) { return ext == ".IBM" || ext == ".E24" || ext == ".HPK"; }

std::string graph_path() { return GRF_PATH.str() + GRAPH_NAME.str(); }

// The file goes to LPT1 through the command interpreter, then the page is ejected on the
// printer device itself, in the same job: a printer that ejects at the end of each job
// would waste a sheet. Whether the form feed was taken never matters; a printer that does
// not finish the job is reported.
void print_graph() {
    con().clrscr();
    WRITE("\n\n");
    WRITELN("     " + GRAPH_NAME.str() + " is being printed");
    con().present();
    Printer& p = lpt1();
    const bool feed = !ends_with_form_feed(FILE_EXT(GRAPH_NAME.str()));
    p.hold_job(feed);
    RUN_PROGRAM(COMMAND_INTERPRETER, "/C TYPE " + graph_path() + " > LPT1:", AFTER_PAUSE);
    p.hold_job(false);
    TITLE_LINE();
    con().present();
    int key = 0;
    const auto esc = [&] { return esc_read(key); };
    if (feed && offer_byte(p, FORM_FEED[0], esc) == PRINTER_BUSY) p.abandon_job();
    if (finish_job(p, esc) != 0) PRINTER_NOT_RESET();
}

// Asks for names until a rename succeeds; ESC keeps the file's name. A refused name fails
// like a name in use, and an empty answer asks again.
void rename_graph(const std::string& ext) {
    const std::string from = graph_path();
    for (;;) {
        WRITE("\r\n\n Type name of graphfile ");
        FLUSH_KEYS();
        bool escaped = false;
        const std::string typed = con().read_line(NAME_LINE_CAP, escaped);
        if (escaped) return;
        if (typed.empty()) continue;
        const std::string name = RENAMED_GRAPH(typed, ext);
        if (name.empty()) continue;
        if (dos_rename(from, GRF_PATH.str() + name) == DOS_OK) {
            GRAPH_NAME = name;
            return;
        }
    }
}

}  // namespace

std::string RENAMED_GRAPH(std::string_view typed, std::string_view ext) {
    const std::string name = cut(UPPER_CASE(BASE_NAME(typed)), DOS_BASE_CAP) + std::string(ext);
    return valid_dos_name(name) ? name : std::string();
}

bool AFTER_PLOT(bool all_files) {
    const int lpt = DEFAULTS.LPT;
    FLUSH_KEYS();
    VIEW_FILE(graph_path(), COLUMNS == 132);
    TITLE_LINE();

    if (!all_files && lpt > 0) {
        if (int e = dos_erase(graph_path())) run_error(e, "ERASE " + graph_path());
    }
    WRITE_MODE_FILES(lpt, all_files);

    WRITE("\n Print this one ? ");
    const bool print = GET_ANSWER() == 'Y';
    WRITELN();
    if (print) print_graph();

    WRITE("\r\n Rename default graphfile ? ");
    const std::string ext = FILE_EXT(GRAPH_NAME.str());
    if (GET_ANSWER() == 'Y') rename_graph(ext);
    else WRITELN();

    RUN_PROGRAM(COMMAND_INTERPRETER, "/C DIR " + GRF_PATH.str() + BASE_NAME(GRAPH_NAME.str()) + ext,
                AFTER_KEEP_SCREEN);

    WRITE("\r\n Do you wish to plot more graphs with this data ? ");
    MESSAGE_LINE("ESC will return you to Main Menu");
    const PcKey k = read_pc_key();
    return k.extended || k.code != KEY_ESC;
}

}  // namespace korvu
