// korvu: the launcher. Prepares the working folder and starts one of the two builds; its
// subcommands (one registration each) compute with either build's engine, both linked here.
#include <cstdio>
#include <string>

namespace korvu::ext::cli {
int launcher_main(int argc, char** argv);
}
namespace korvu::ext::formats {
std::string standard_output_fault();
}

int main(int argc, char** argv) {
    const int status = korvu::ext::cli::launcher_main(argc, argv);
    // The help and the version, which no command's wrapper checks; a command that failed
    // has said so already.
    if (status == 0)
        if (const std::string fault = korvu::ext::formats::standard_output_fault(); !fault.empty()) {
            std::fprintf(stderr, "korvu: cannot write to standard output: %s\n", fault.c_str());
            return 2;
        }
    return status;
}
