/*
 * Declares the kilnwork command factory.
 */
#pragma once
#include "velkor/cli/command.hpp"

namespace velkor::kilnwork {

cli::Command command();

}  // namespace velkor::kilnwork
