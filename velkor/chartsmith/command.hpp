/*
 * Declares the factory for the chartsmith subcommand definition.
 */
#pragma once
#include "velkor/cli/command.hpp"

namespace velkor::chartsmith {

cli::Command command();

}  // namespace velkor::chartsmith
