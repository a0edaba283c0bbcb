/*
 * Runs the velkor group: every argument, argv[0] included, goes to run_group, whose result becomes
 * the exit status.
 */
#include <string>
#include <vector>

#include "app/group.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    return velkor::cli::run_group("velkor", velkor::app::kGroupHelp, velkor::app::all_commands(), std::move(args));
}
