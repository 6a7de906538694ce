// korvu: the launcher. Prepares the working folder and starts one of the two builds; its
// subcommands (one registration each) compute with either build's engine, both linked here.
namespace korvu::ext::cli {
int launcher_main(int argc, char** argv);
}

int main(int argc, char** argv) { return korvu::ext::cli::launcher_main(argc, argv); }
