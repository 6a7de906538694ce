// Printer services: a report shown page by page, or copied to LPT1 with the off-line
// question, the ESC abort, retried characters and the final form feed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>

#include "console/console.h"
#include "core/runerror.h"
#include "dos/dos.h"
#include "console/keys.h"
#include "dos/printer_device.h"
#include "dos/text_file.h"
#include "printer/text_out.h"
#include "support.h"

using namespace korvu;
using korvu::test::read_file;
using korvu::test::Sandbox;

namespace {

// A printer that records what it takes; answer decides each try (0 takes the byte).
struct FakePrinter : Printer {
    std::string taken;
    int tries = 0;
    int jobs_ended = 0;
    int end_result = 0;
    std::function<int(char, int)> answer;  // the byte and the number of this try, from 1
    int put(char c) override {
        ++tries;
        const int r = answer ? answer(c, tries) : 0;
        if (r == 0) taken += c;
        return r;
    }
    int end_job() override {
        ++jobs_ended;
        return end_result;
    }
    // Busy ends, one per step, before the job ends as end_job() says.
    int busy_ends = 0;
    int end_steps = 0;
    int abandoned = 0;
    std::function<void(int)> on_end_step;  // the number of this step, from 1
    int end_step() override {
        ++end_steps;
        if (on_end_step) on_end_step(end_steps);
        if (busy_ends > 0) {
            --busy_ends;
            return PRINTER_BUSY;
        }
        return end_job();
    }
    std::function<void()> on_abandon;
    void abandon_job() override {
        ++abandoned;
        if (on_abandon) on_abandon();
    }
};

// A headless console that keeps what the terminal was last shown.
struct ShownBackend : HeadlessBackend {
    std::string shown;
    void present(const Console& con) override {
        HeadlessBackend::present(con);
        shown = con.screen_utf8();
    }
};

const std::string NUL(1, '\0');
const std::string FF = "\f";
const std::string ESC_KEY(1, static_cast<char>(KEY_ESC));

class Report : public Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        use_printer(&printer);
        con().window(1, 3, 80, 24);
    }
    void TearDown() override {
        use_printer(nullptr);
        VIEW_TEXT_FILE.close();
        Sandbox::TearDown();
    }
    void report(const std::string& text) {
        CREATE_TEXT_OUT("REPORT.TMP");
        ASSERT_EQ(VIEW_TEXT_FILE.write(text), 0);
    }
    bool screen_has(const std::string& s) const { return screen().find(s) != std::string::npos; }
    int cursor_row() const { return con().abs_y(); }
    FakePrinter printer;
};

std::string lines(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += "LINE " + std::to_string(i) + "\r\n";
    return s;
}

TEST_F(Report, CreateOverwritesAnExistingFile) {
    korvu::test::write_file(dir / "REPORT.TMP", "old contents that are longer");
    report("new");
    ASSERT_EQ(VIEW_TEXT_FILE.close(), 0);
    EXPECT_EQ(read_file(dir / "REPORT.TMP"), "new");
}

// 42 lines: a pause after the carriage return of line 21, one after that of line 42, and one
// more when the line feed after it ends the file.
TEST_F(Report, ShowPausesEvery21LinesAndAtTheEnd) {
    struct Stop {
        int keys;
        const char* line;
        int line_row;
        int cursor_row;
    };
    // Rows 3..24 hold 22 lines: line 21 stands on row 23 with the cursor after its carriage
    // return; line 42 is written on the last row, and its line feed scrolls it up one row.
    const Stop stops[] = {{0, "LINE 21", 23, 23}, {1, "LINE 42", 24, 24}, {2, "LINE 42", 23, 24}};
    for (const Stop& s : stops) {
        SCOPED_TRACE(s.keys);
        keys = use_headless();
        con().window(1, 3, 80, 24);
        report(lines(42));
        for (int k = 0; k < s.keys; ++k) keys->key('x');
        EXPECT_THROW(SHOW_TEXT_OUT(), ScriptExhausted);
        EXPECT_EQ(row(s.line_row), s.line);
        EXPECT_EQ(cursor_row(), s.cursor_row);
        EXPECT_EQ(con().wherex(), 1);
        EXPECT_EQ(row(25), " Press ANYKEY to Continue");
        VIEW_TEXT_FILE.close();
    }
    keys = use_headless();
    con().window(1, 3, 80, 24);
    report(lines(42));
    keys->keys("xyz");
    SHOW_TEXT_OUT();
    EXPECT_EQ(keys->keys_left(), 0u);
    EXPECT_EQ(row(23), "LINE 42");
    EXPECT_EQ(row(25), "");
    EXPECT_FALSE(VIEW_TEXT_FILE.is_open());
}

TEST_F(Report, ShowWithoutFinalLineEndPausesOnceAtTheEnd) {
    report("  first\r\n  second");
    keys->ahead("q");  // typed before: discarded, so it answers no pause
    keys->key('x');
    SHOW_TEXT_OUT();
    EXPECT_EQ(keys->keys_left(), 0u);
    EXPECT_EQ(row(3), "  first");
    EXPECT_EQ(row(4), "  second");
    EXPECT_FALSE(VIEW_TEXT_FILE.is_open());
}

TEST_F(Report, PrintSendsProbeReportAndFormFeed) {
    report("AB\r\nC\r\n");
    std::string hint_while_printing;
    printer.answer = [&](char c, int) {
        if (c == 'A') hint_while_printing = row(25);
        return 0;
    };
    keys->ahead(ESC_KEY);  // typed before printing: cannot abort it
    PRINT_TEXT_OUT();
    EXPECT_EQ(printer.taken, NUL + "AB\r\nC\r\n" + FF);
    EXPECT_EQ(printer.jobs_ended, 1);
    EXPECT_EQ(hint_while_printing, " ESC to Abort Printer");
    EXPECT_EQ(row(4), "   *** PRINTING DATA NOW ***");
    EXPECT_EQ(row(25), "");
    EXPECT_EQ(keys->clock_ms(), 500);
    EXPECT_EQ(keys->bells(), 0);
    EXPECT_FALSE(VIEW_TEXT_FILE.is_open());
}

TEST_F(Report, EscStopsPrintingAfterTheCharacterInHand) {
    report("abcdefgh");
    printer.answer = [&](char c, int) {
        if (c == 'c') keys->ahead(ESC_KEY);  // pressed while 'c' is printed
        return 0;
    };
    PRINT_TEXT_OUT();
    EXPECT_EQ(printer.taken, NUL + "abcd" + FF);
    EXPECT_EQ(keys->clock_ms(), 500);
    EXPECT_EQ(row(25), "");
}

// ESC to a printer still busy with the report gives the job up at once: what it has not
// taken is dropped (a program printing it is ended), and only then the pause and the form
// feed, which a printer that answers takes without a warning.
TEST_F(Report, EscDropsTheJobBeforeThePauseAndTheFormFeed) {
    report(std::string(50, 'x'));
    int busy = 0;
    printer.answer = [&](char c, int) {
        if (c != 'x' || printer.taken.size() < 6 || printer.abandoned) return 0;
        if (++busy == 3) keys->ahead(ESC_KEY);
        return int(PRINTER_BUSY);
    };
    long long abandoned_at = -1;
    std::string taken_then;
    printer.on_abandon = [&] {
        abandoned_at = keys->clock_ms();
        taken_then = printer.taken;
    };
    PRINT_TEXT_OUT();
    EXPECT_EQ(printer.abandoned, 1);
    EXPECT_EQ(abandoned_at, 0);  // before the pause
    EXPECT_EQ(taken_then, NUL + "xxxxx");
    EXPECT_EQ(printer.taken, NUL + "xxxxx" + FF);
    EXPECT_EQ(busy, 4);  // the try that read ESC still offered the character once
    EXPECT_EQ(keys->clock_ms(), 500);
    EXPECT_FALSE(screen_has("WARNING"));
    EXPECT_EQ(keys->bells(), 0);
    EXPECT_EQ(row(25), "");
}

TEST_F(Report, OtherKeysDuringPrintingAreReadAndIgnored) {
    report("abcdefgh");
    printer.answer = [&](char c, int) {
        if (c == 'b') keys->ahead("q ");
        return 0;
    };
    PRINT_TEXT_OUT();
    EXPECT_EQ(printer.taken, NUL + "abcdefgh" + FF);
    EXPECT_EQ(keys->keys_left(), 0u);
}

TEST_F(Report, RefusedCharacterIsOfferedUntilTaken) {
    report("xyz");
    int refusals = 0;
    printer.answer = [&](char c, int) {
        if (c == 'y' && refusals < 5) {
            ++refusals;
            return int(DOS_WRITE_FAULT);
        }
        return 0;
    };
    PRINT_TEXT_OUT();
    EXPECT_EQ(printer.taken, NUL + "xyz" + FF);
    EXPECT_EQ(refusals, 5);
    EXPECT_FALSE(screen_has("WARNING"));
    EXPECT_EQ(keys->bells(), 0);
}

TEST_F(Report, EscEndsAStalledPrinterAndTheFormFeedIsStillSent) {
    report("xyz");
    int refusals = 0;
    printer.answer = [&](char c, int) {
        if (c != 'y') return 0;
        if (++refusals == 3) keys->ahead(ESC_KEY);
        return int(DOS_WRITE_FAULT);
    };
    PRINT_TEXT_OUT();
    EXPECT_EQ(refusals, 4);  // the try that read ESC still offered the character once
    EXPECT_EQ(printer.taken, NUL + "x" + FF);
    EXPECT_EQ(keys->clock_ms(), 500);
}

TEST_F(Report, FailedFormFeedOrRefusedJobWarnsPrinterNotReset) {
    for (const bool refuse_feed : {true, false}) {
        SCOPED_TRACE(refuse_feed ? "form feed refused" : "job refused at its end");
        keys = use_headless();
        con().window(1, 3, 80, 24);
        printer = FakePrinter();
        if (refuse_feed) printer.answer = [](char c, int) { return c == '\f' ? int(DOS_WRITE_FAULT) : 0; };
        else printer.end_result = DOS_WRITE_FAULT;
        report("r");
        PRINT_TEXT_OUT();
        EXPECT_EQ(row(6), "   WARNING - Printer not reset");
        EXPECT_EQ(keys->bells(), 1);
        EXPECT_EQ(keys->clock_ms(), 500 + 1500);
        EXPECT_EQ(row(25), "");
    }
}

TEST_F(Report, OffLinePrinterAsksAndProbesAgainUntilItAnswers) {
    report("ok");
    bool off_line = true;
    printer.answer = [&](char, int) { return off_line ? int(DOS_WRITE_FAULT) : 0; };
    EXPECT_THROW(PRINT_TEXT_OUT(), ScriptExhausted);  // waiting for the answer
    EXPECT_EQ(row(25), "  *** Printer appears to be OFF LINE ***");
    EXPECT_EQ(row(4), " Abort Printer ?");
    EXPECT_EQ(keys->bells(), 6);
    VIEW_TEXT_FILE.close();

    keys = use_headless();
    con().window(1, 3, 80, 24);
    printer = FakePrinter();
    int probes = 0;
    printer.answer = [&](char c, int) {
        if (c == '\0' && ++probes < 3) return int(DOS_WRITE_FAULT);
        return 0;
    };
    report("ok");
    keys->key('n').ext(SC_UP);  // an extended key is one answer that is not Y
    PRINT_TEXT_OUT();
    EXPECT_EQ(probes, 3);
    EXPECT_EQ(printer.taken, NUL + "ok" + FF);
    EXPECT_EQ(keys->bells(), 12);
    EXPECT_EQ(keys->keys_left(), 0u);
    EXPECT_EQ(row(4), " Abort Printer ?");
    EXPECT_EQ(row(6), " Abort Printer ?");
    EXPECT_EQ(row(8), "   *** PRINTING DATA NOW ***");
    EXPECT_EQ(row(25), "");
}

TEST_F(Report, OffLinePrinterAnsweredYesPrintsNothing) {
    report("never");
    printer.answer = [](char, int) { return int(DOS_WRITE_FAULT); };
    keys->key('y');
    PRINT_TEXT_OUT();
    EXPECT_EQ(printer.tries, 1);
    EXPECT_EQ(printer.taken, "");
    EXPECT_EQ(printer.jobs_ended, 1);
    EXPECT_FALSE(screen_has("PRINTING DATA NOW"));
    EXPECT_EQ(keys->clock_ms(), 0);
    EXPECT_EQ(row(25), "");
    EXPECT_FALSE(VIEW_TEXT_FILE.is_open());
}

TEST_F(Report, ProbeResultsOtherThanWriteFaultCountAsReady) {
    printer.answer = [](char c, int) { return c == '\0' ? int(RT_DISK_WRITE) : 0; };
    EXPECT_TRUE(PRINTER_READY());
    EXPECT_EQ(keys->bells(), 0);
}

// What the screen says before the printer is waited for is on the terminal already.
TEST_F(Report, PrintingScreenIsShownBeforeThePrinterIsWaitedFor) {
    auto shown = std::make_shared<ShownBackend>();
    con().set_backend(shown);
    report("AB");
    std::string at_probe, at_first_byte;
    printer.answer = [&](char c, int) {
        if (c == '\0') at_probe = shown->shown;
        if (c == 'A') at_first_byte = shown->shown;
        return 0;
    };
    con().gotoxy(1, 1);
    con().write("  before printing");
    PRINT_TEXT_OUT();
    EXPECT_NE(at_probe.find("before printing"), std::string::npos) << at_probe;
    EXPECT_NE(at_first_byte.find("   *** PRINTING DATA NOW ***"), std::string::npos) << at_first_byte;
    EXPECT_NE(at_first_byte.find(" ESC to Abort Printer"), std::string::npos) << at_first_byte;
}

// A busy printer is waited for without a warning: the form feed is taken when it has
// room, and the job gets the time to end.
TEST_F(Report, BusyPrinterGetsTheFormFeedAndTimeToEndTheJob) {
    report("ab");
    int busy_feeds = 0;
    printer.answer = [&](char c, int) {
        if (c == '\f' && busy_feeds < 40) {
            ++busy_feeds;
            return int(PRINTER_BUSY);
        }
        return c == 'b' && printer.tries < 30 ? int(PRINTER_BUSY) : 0;
    };
    printer.busy_ends = 40;
    PRINT_TEXT_OUT();
    EXPECT_EQ(printer.taken, NUL + "ab" + FF);
    EXPECT_EQ(printer.end_steps, 41);
    EXPECT_EQ(printer.abandoned, 0);
    EXPECT_FALSE(screen_has("WARNING"));
    EXPECT_EQ(keys->bells(), 0);
}

// ESC is answered in every wait on the printer: the form feed, the end of the job and the
// first probe. The report read to the end, a slow printer is still printing it: the first
// ESC then aborts that as ESC in the loop does (the job dropped, the pause, the form feed
// afresh); a second ESC gives the form feed up, and the printer is reported not reset.
TEST_F(Report, EscEndsEveryWaitOnABusyPrinter) {
    struct Case {
        const char* what;
        bool busy_feed;
        bool busy_end;
        bool second_esc;
    };
    for (const Case& k : {Case{"form feed", true, false, false}, Case{"end of the job", false, true, false},
                          Case{"form feed, twice", true, false, true}, Case{"end of the job, twice", false, true, true}}) {
        SCOPED_TRACE(k.what);
        keys = use_headless();
        con().window(1, 3, 80, 24);
        printer = FakePrinter();
        int waits = 0;
        // Busy until the job is abandoned; with a second ESC, busy again after that.
        auto busy = [&] { return printer.abandoned == 0 || (k.second_esc && printer.abandoned == 1); };
        printer.answer = [&](char c, int) {
            if (c != '\f' || !k.busy_feed || !busy()) return 0;
            if (++waits % 5 == 0) keys->ahead(ESC_KEY);
            return int(PRINTER_BUSY);
        };
        if (k.busy_end) {
            printer.busy_ends = 1000000;
            printer.on_end_step = [&](int n) {
                if (!busy()) printer.busy_ends = 0;
                else if (n % 5 == 0) keys->ahead(ESC_KEY);
            };
        }
        long long abandoned_at = -1;
        std::size_t taken_then = 0;
        printer.on_abandon = [&] {
            if (abandoned_at < 0) abandoned_at = keys->clock_ms();
            taken_then = printer.taken.size();
        };
        report("r");
        PRINT_TEXT_OUT();
        EXPECT_EQ(abandoned_at, 500);  // after the pause the report's end had
        EXPECT_LT(printer.tries + printer.end_steps, 30);
        if (k.second_esc) {
            EXPECT_EQ(printer.abandoned, 2);
            EXPECT_EQ(row(6), "   WARNING - Printer not reset");
        } else {
            EXPECT_EQ(printer.abandoned, 1);
            EXPECT_EQ(keys->clock_ms(), 1000);  // a second pause before the form feed afresh
            EXPECT_EQ(printer.taken.substr(taken_then), FF) << "one form feed afresh";
            EXPECT_FALSE(screen_has("WARNING"));
        }
        EXPECT_EQ(row(25), "");
    }

    keys = use_headless();
    con().window(1, 3, 80, 24);
    printer = FakePrinter();
    printer.answer = [&](char c, int n) {
        if (c == '\0' && n == 5) keys->ahead(ESC_KEY);
        return c == '\0' ? int(PRINTER_BUSY) : 0;
    };
    report("never");
    PRINT_TEXT_OUT();
    EXPECT_EQ(printer.tries, 5);
    EXPECT_EQ(printer.taken, "");
    EXPECT_EQ(printer.abandoned, 1);
    EXPECT_FALSE(screen_has("PRINTING DATA NOW"));
    EXPECT_FALSE(screen_has("OFF LINE"));
    EXPECT_FALSE(VIEW_TEXT_FILE.is_open());
}

TEST_F(Report, SharedTextFileIsOneObjectAndOtherFilesHaveTheirOwnBuffer) {
    static_assert(!std::is_copy_constructible_v<TextFile> && !std::is_copy_assignable_v<TextFile>);
    static_assert(sizeof(TextFile) >= TextFile::BUFFER_SIZE, "the buffer lives in the object");
    TextFile other;
    ASSERT_EQ(VIEW_TEXT_FILE.create("A.TXT"), 0);
    ASSERT_EQ(other.create("B.TXT"), 0);
    for (int i = 0; i < 100; ++i) {  // interleaved writes, each file through its own buffer
        ASSERT_EQ(VIEW_TEXT_FILE.write("a"), 0);
        ASSERT_EQ(other.write("b"), 0);
    }
    ASSERT_EQ(VIEW_TEXT_FILE.close(), 0);
    ASSERT_EQ(other.close(), 0);
    EXPECT_EQ(read_file(dir / "A.TXT"), std::string(100, 'a'));
    EXPECT_EQ(read_file(dir / "B.TXT"), std::string(100, 'b'));
}

}  // namespace
