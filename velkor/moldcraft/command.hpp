/*
 * Declares the factory that builds the moldcraft CLI command.
 */
#pragma once
#include "velkor/cli/command.hpp"

namespace velkor::moldcraft {

cli::Command command();

}  // namespace velkor::moldcraft
