// velkor-graftling: the graftling command as a program of its own.
#include <string>
#include <utility>
#include <vector>

#include "velkor/graftling/graftling.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    return velkor::cli::run_standalone("velkor-graftling", velkor::graftling::command(), std::move(args));
}
