// A stand-in for the user's editor: records what it was given, marks that it
// runs (pid-<n>, then started-<n>), waits `sleep` seconds when set and, when a
// text is set, saves that text in place of the file (then marks saved-<n>).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const char* dir_env = std::getenv("VELKOR_FAKE_EDITOR_DIR");
    if (!dir_env) return 3;
    const fs::path dir(dir_env);
    fs::create_directories(dir / "inputs");

    int n = 1;
    {
        std::ifstream c(dir / "count");
        if (c) {
            c >> n;
            ++n;
        }
    }
    std::ofstream(dir / "count", std::ios::trunc) << n;

    const fs::path file(argv[argc - 1]);
    std::ostringstream initial;
    {
        std::ifstream in(file, std::ios::binary);
        initial << in.rdbuf();
    }
    std::ofstream(dir / "inputs" / (std::to_string(n) + ".txt"), std::ios::binary) << initial.str();
    std::ofstream(dir / ("pid-" + std::to_string(n))) << ::getpid() << "\n";
    std::ofstream(dir / ("started-" + std::to_string(n))) << file.string() << "\n";

    std::ifstream sleep_for(dir / "sleep");
    unsigned seconds = 0;
    if (sleep_for >> seconds) ::sleep(seconds);

    std::ifstream text(dir / "text", std::ios::binary);
    if (text) {
        std::ostringstream ss;
        ss << text.rdbuf();
        std::ofstream(file, std::ios::binary | std::ios::trunc) << ss.str();
        std::ofstream(dir / ("saved-" + std::to_string(n))) << "\n";
    }
    return 0;
}
