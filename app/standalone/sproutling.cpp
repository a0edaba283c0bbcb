// velkor-sproutling: the sproutling command as a program of its own.
#include <string>
#include <utility>
#include <vector>

#include "velkor/sproutling/sproutling.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    return velkor::cli::run_standalone("velkor-sproutling", velkor::sproutling::command(), std::move(args));
}
