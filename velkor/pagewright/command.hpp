/*
 * Declares the factory that describes the pagewright command.
 */
#pragma once
#include "velkor/cli/command.hpp"

namespace velkor::pagewright {

cli::Command command();

}  // namespace velkor::pagewright
