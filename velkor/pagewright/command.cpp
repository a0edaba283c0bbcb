#include "velkor/pagewright/command.hpp"

namespace velkor::pagewright {

cli::Command command() {
    cli::Command c;
    c.name = "pagewright";
    c.help = "(not yet available)";
    c.handler = [](const cli::Args&) { return 1; };
    return c;
}

}  // namespace velkor::pagewright
