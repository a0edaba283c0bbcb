#pragma once
#include <vector>

#include "velkor/cli/command.hpp"

namespace velkor::app {

// Every module's command, in the order the group lists them.
std::vector<cli::Command> all_commands();

inline constexpr const char* kGroupHelp =
    "velkor: AI-assisted developer tasks driven by the agy coding agent.";

}  // namespace velkor::app
