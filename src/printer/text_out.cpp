#include "printer/text_out.h"

#include <string>

#include "core/runerror.h"
#include "core/text.h"
#include "console/console.h"
#include "dos/dos.h"
#include "console/keys.h"
#include "dos/printer_device.h"
#include "dos/text_file.h"
#include "ui/console_utils.h"

namespace korvu::inline KORVU_NS {

namespace {

constexpr int PAGE_LINES = 21;
constexpr char FORM_FEED = '\f';

// The name the shared file was bound to, for reading the report back.
Text<40> REPORT_NAME;

void check(int code, const std::string& place) {
    if (code) run_error(code, place);
}

void reopen_report(const char* place) {
    // Closing first, so a report that could not be written out fails here, not silently.
    check(VIEW_TEXT_FILE.close(), place);
    check(VIEW_TEXT_FILE.open_read(REPORT_NAME.str()), place);
}

char next_char(const char* place) {
    char ch = 0;
    check(VIEW_TEXT_FILE.read_char(ch), place);
    return ch;
}

}  // namespace

bool esc_read(int& last_key) {
    Console& c = con();
    if (c.key_pressed()) last_key = c.read_key();
    return last_key == KEY_ESC;
}

void CREATE_TEXT_OUT(std::string_view name) {
    REPORT_NAME = name;
    check(VIEW_TEXT_FILE.create(REPORT_NAME.str()), "CREATE " + REPORT_NAME.str());
}

void SHOW_TEXT_OUT() {
    Console& c = con();
    MESSAGE_LINE(NO_MESSAGE);
    reopen_report("SHOW_TEXT_OUT");
    FLUSH_KEYS();
    int lines = 0;
    // An empty report has nothing to show but still waits once.
    if (VIEW_TEXT_FILE.eof()) PRESS_ANYKEY();
    while (!VIEW_TEXT_FILE.eof()) {
        const char ch = next_char("SHOW_TEXT_OUT");
        c.write(ch);
        if (ch == '\r') ++lines;
        if (VIEW_TEXT_FILE.eof() || (ch == '\r' && lines % PAGE_LINES == 0)) PRESS_ANYKEY();
    }
    MESSAGE_LINE(NO_MESSAGE);
    check(VIEW_TEXT_FILE.close(), "SHOW_TEXT_OUT");
}

bool PRINTER_READY() {
    bool ready;
    bool done;
    do {
        MESSAGE_LINE(NO_MESSAGE);
        ready = true;
        done = true;
        // The screen as it stands is seen while the printer is tried, which may take a while.
        con().present();
        int key = 0;
        const int r = offer_byte(lpt1(), '\0', [&] { return esc_read(key); });
        if (r == PRINTER_BUSY) {  // ESC while the printer did not answer yet: given up
            lpt1().abandon_job();
            return false;
        }
        if (r == DOS_WRITE_FAULT) {
            ready = false;
            MESSAGE_LINE(" *** Printer appears to be OFF LINE *** " + SIX_BELLS);
            WRITE("\r\n Abort Printer ? ");
            WRITELN();
            done = GET_ANSWER() == 'Y';
        }
    } while (!done);
    return ready;
}

void PRINTER_NOT_RESET() {
    WRITE("\r\n   WARNING - Printer not reset\a");
    WRITELN();
    con().delay(1500);
}

void PRINT_TEXT_OUT() {
    Console& c = con();
    Printer& printer = lpt1();
    int last_key = 0;
    reopen_report("PRINT_TEXT_OUT");
    FLUSH_KEYS();
    if (PRINTER_READY()) {
        WRITE("\r\n   *** PRINTING DATA NOW ***");
        WRITELN();
        MESSAGE_LINE("ESC to Abort Printer");
        c.present();
        while (!VIEW_TEXT_FILE.eof() && last_key != KEY_ESC) {
            const char ch = next_char("PRINT_TEXT_OUT");
            // A refused character is offered again until it is taken or ESC is pressed;
            // the character in hand is still offered once after ESC.
            int result;
            do {
                if (c.key_pressed()) last_key = c.read_key();
                result = printer.put(ch);
            } while (result != 0 && last_key != KEY_ESC);
        }
        // ESC ends printing at once: what the printer has not taken yet is dropped, and a
        // program printing the job is ended, rather than waited for. The form feed then
        // starts afresh.
        if (last_key == KEY_ESC) printer.abandon_job();
        int key = 0;
        const auto esc = [&] { return esc_read(key); };
        int fed = 0, ended = 0;
        // A busy printer gets the form feed when it has room, and the time to finish the
        // job; ESC gives up either wait.
        auto feed = [&] {
            c.delay(500);
            fed = offer_byte(printer, FORM_FEED, esc);
            if (fed == PRINTER_BUSY) {
                printer.abandon_job();
                ended = DOS_WRITE_FAULT;
            } else {
                ended = finish_job(printer, esc);
            }
        };
        feed();
        // A slow printer still works through what it was handed when the report has been
        // read to the end: the first ESC then is the same abort as one in the loop above
        // (finish_job has dropped the rest), and the paper still gets its form feed. Only
        // an ESC after that gives the form feed up.
        if (last_key != KEY_ESC && key == KEY_ESC && (fed != 0 || ended != 0)) {
            last_key = KEY_ESC;
            key = 0;
            feed();
        }
        if (ended != 0 || fed != 0) PRINTER_NOT_RESET();
    } else {
        printer.end_job();
    }
    check(VIEW_TEXT_FILE.close(), "PRINT_TEXT_OUT");
    MESSAGE_LINE(NO_MESSAGE);
}

}  // namespace korvu
