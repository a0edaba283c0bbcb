#include "app/group.hpp"

#include "velkor/frontleaf/frontleaf.hpp"
#include "velkor/pagewright/command.hpp"
#include "velkor/sendwell/command.hpp"
#include "velkor/shelfmark/command.hpp"
#include "velkor/sproutling/sproutling.hpp"
#include "velkor/graftling/graftling.hpp"

namespace velkor::app {

std::vector<cli::Command> all_commands() {
    return {
        sendwell::command(),
        frontleaf::command(),
        pagewright::command(),
        shelfmark::command(),
        sproutling::command(),
        graftling::command(),
    };
}

}  // namespace velkor::app
