// The programs KORVU starts (a printer job's program, the user's editor) end with it, even
// when it is killed without a chance to stop them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "dos/printer_device.h"
#include "dos/program_runner.h"
#include "support.h"

using namespace korvu;
using korvu::test::read_file;
using korvu::test::Sandbox;
using korvu::test::write_file;
namespace fs = std::filesystem;

namespace {

class ChildrenEnd : public Sandbox {
protected:
    void TearDown() override {
        // Whatever a failed test left running.
        if (child_ > 0) ::kill(child_, SIGKILL);
        ::unsetenv("KORVU_LPT1");
        Sandbox::TearDown();
    }
    // Runs body in a process of its own standing in for the program, waits until the
    // program it starts has written its id into pid.txt, then kills the stand-in with
    // SIGKILL, so nothing of it runs after that (body must not return before). The started
    // program's id, or -1.
    pid_t started_then_killed(const std::function<void()>& body) {
        const pid_t stand_in = ::fork();
        if (stand_in == 0) {
            body();
            ::_exit(0);
        }
        pid_t started = -1;
        for (int i = 0; i < 500 && started < 0; ++i) {
            const std::string text = read_file(dir / "pid.txt");
            if (!text.empty() && text.back() == '\n') started = static_cast<pid_t>(std::stol(text));
            else ::usleep(10000);
        }
        ::kill(stand_in, SIGKILL);
        ::waitpid(stand_in, nullptr, 0);
        child_ = started;
        return started;
    }
    pid_t child_ = -1;
};

TEST_F(ChildrenEnd, PrinterJobProgramEndsWhenTheProgramIsKilled) {
    // It reads its first byte (the job has started), then no longer reads its input.
    ::setenv("KORVU_LPT1", "|sh -c 'head -c 1 > /dev/null; echo $$ > pid.txt; exec sleep 1000'", 1);
    const pid_t job = started_then_killed([] {
        HostPrinter printer;
        while (printer.put('\0') == PRINTER_BUSY) {}
        ::pause();  // the job stays open until the end
    });
    ASSERT_GT(job, 0);
    EXPECT_TRUE(korvu::test::process_ended(job));
}

TEST_F(ChildrenEnd, EditorEndsWhenTheProgramIsKilled) {
    const fs::path editor = dir / "editor.sh";
    write_file(editor, "#!/bin/sh\necho $$ > pid.txt\nexec sleep 1000\n");
    fs::permissions(editor, fs::perms::owner_all);
    const pid_t ed = started_then_killed([&] { run_with_terminal(editor.string(), {editor.string()}); });
    ASSERT_GT(ed, 0);
    EXPECT_TRUE(korvu::test::process_ended(ed));
}

}  // namespace
