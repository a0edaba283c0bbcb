/*
 * Declares the factory for the sendwell command-line command.
 */
#pragma once
#include "velkor/cli/command.hpp"

namespace velkor::sendwell {

cli::Command command();

}  // namespace velkor::sendwell
