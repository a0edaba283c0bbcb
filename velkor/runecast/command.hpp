/*
 * Declares the factory that builds the runecast command-line command.
 */
#pragma once
#include "velkor/cli/command.hpp"

namespace velkor::runecast {

cli::Command command();

}  // namespace velkor::runecast
