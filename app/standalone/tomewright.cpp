// velkor-tomewright: the tomewright command as a program of its own.
#include <string>
#include <utility>
#include <vector>

#include "velkor/tomewright/tomewright.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    return velkor::cli::run_standalone("velkor-tomewright", velkor::tomewright::command(), std::move(args));
}
