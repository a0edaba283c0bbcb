/*
 * Declares the factory for the quillrun subcommand.
 */
#pragma once
#include "velkor/cli/command.hpp"

namespace velkor::quillrun {

cli::Command command();

}  // namespace velkor::quillrun
