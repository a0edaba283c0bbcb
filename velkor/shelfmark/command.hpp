/*
 * Declares the factory of the shelfmark command description.
 */
#pragma once
#include "velkor/cli/command.hpp"

namespace velkor::shelfmark {

cli::Command command();

}  // namespace velkor::shelfmark
