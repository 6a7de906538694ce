// The host's program-execution service. The program knows two outside programs by their DOS
// paths: the command interpreter, served by the program's own command layer (never a
// shell), and the text editor, served by the user's editor with the terminal handed over.
// Any other program is not found.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace korvu::inline KORVU_NS {

extern const char* const COMMAND_INTERPRETER;  // C:\COMMAND.COM
extern const char* const TEXT_EDITOR;          // C:\EDT\EDT.EXE

// Runs the program a DOS path names with a parameter text and waits until it ends. The
// operating system sees at most the first 79 characters of the path. 0, or the DOS code
// of a failed start (2 not found, 5 access denied, 8 not enough memory, 11 bad format).
int dos_exec(std::string_view program, std::string_view params);

// The words that start the user's editor: $VISUAL, else $EDITOR (either split into words,
// never handed to a shell; a blank one counts as unset), else the first of editor, nano, vi
// found on PATH. 0, or DOS_FILE_NOT_FOUND when none is given or found.
int find_editor(std::vector<std::string>& words);

// Where a program name leads: one with a slash as it stands, any other the first
// executable file of that name on PATH. 0, DOS_FILE_NOT_FOUND, or DOS_ACCESS_DENIED when
// only files that cannot be run were found.
int find_program(const std::string& name, std::string& path);

// Runs the program at path with argv (argv[0] its name) in the foreground with the
// terminal handed over (curses ended, the terminal's own modes back) and takes the
// terminal back afterwards, drawing the whole screen again. The break keys belong to the
// program meanwhile. 0, or the DOS code of a failed start; its exit status is not read.
int run_with_terminal(const std::string& path, const std::vector<std::string>& argv);

}  // namespace korvu
