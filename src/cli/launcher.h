// The launcher's own work: find the installed files, seed a working folder, start a build.
#pragma once
#include <filesystem>
#include <stdexcept>
#include <string>

namespace korvu::inline KORVU_NS::cli {

// A launch that cannot go on; what() is the whole message for the user.
struct LaunchError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Whether two file names are the same but for the case of their letters, as DOS takes them.
bool same_name_nocase(const std::string& a, const std::string& b);

// The folder that holds the running executable (the build tree or the install prefix's bin).
std::filesystem::path self_dir(const char* argv0);

// The seed of a working folder: the installed share folder next to bin, else the source
// tree's dist/ when running from a build tree.
std::filesystem::path data_dir(const std::filesystem::path& self);

// KORVU_WORK_DIR when set and not empty, else korvu/ in the home folder.
std::filesystem::path work_dir();

// Makes the working folder and copies into it every seed file it lacks. A file or folder the
// user already has (under any case of its name, as the program looks names up) is left alone.
// The folder must be the user's own and written by nobody else, or LaunchError says why.
void prepare_work_dir(const std::filesystem::path& work, const std::filesystem::path& data);

// The working folder's owner is the user and nobody else can write it; else LaunchError.
void check_work_dir(const std::filesystem::path& work);

// Runs program in folder work in place of this process. Returns only on failure, with the
// exit status for it (127 not found, 126 not runnable), after saying why on stderr.
int start_program(const std::filesystem::path& program, const std::filesystem::path& work);

}  // namespace korvu::cli
