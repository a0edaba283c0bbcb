#pragma once
#include <optional>
#include <string>

#include "brantel/app_logging.hpp"
#include "velkor/cli/command.hpp"

namespace velkor::kindler {

// The module logger, "Kindler".
brantel::Logger& log();

inline constexpr const char* kCommandSetPath = "_agy/skill/agy-commands.yaml";

// The `start` subcommand.
cli::Command command();

// Prepares the agent's skills and rules, then runs agy's own UI on the
// terminal until the user leaves it. Returns the exit status: the agent's own
// (128 + n when a signal ended it), or 1 when agy is missing or cannot start.
int cmd_kindler(bool debug, const std::optional<std::string>& model, bool skip_permissions);

}  // namespace velkor::kindler
