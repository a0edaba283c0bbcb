/*
 * Builds the velkor group's command list by calling each module's command() function once and
 * collecting the results in one vector, which main hands to the group runner.
 */
#include "app/group.hpp"

#include "velkor/chartsmith/command.hpp"
#include "velkor/frontleaf/frontleaf.hpp"
#include "velkor/kilnwork/command.hpp"
#include "velkor/kindler/command.hpp"
#include "velkor/moldcraft/command.hpp"
#include "velkor/pagewright/command.hpp"
#include "velkor/quillrun/command.hpp"
#include "velkor/runecast/command.hpp"
#include "velkor/sendwell/command.hpp"
#include "velkor/shelfmark/command.hpp"
#include "velkor/sproutling/sproutling.hpp"
#include "velkor/graftling/graftling.hpp"
#include "velkor/tomewright/tomewright.hpp"

namespace velkor::app {

std::vector<cli::Command> all_commands() {
    // Each module contributes exactly one entry, so adding a module means including its header
    // above and adding one call here.
    return {
        sendwell::command(),
        frontleaf::command(),
        tomewright::command(),
        pagewright::command(),
        shelfmark::command(),
        kilnwork::command(),
        chartsmith::command(),
        runecast::command(),
        moldcraft::command(),
        quillrun::command(),
        kindler::command(),
        sproutling::command(),
        graftling::command(),
    };
}

}  // namespace velkor::app
