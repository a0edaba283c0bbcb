/*
 * Hands out the module's logger, looked up once on first call.
 */
#include "velkor/augurline/augurline.hpp"

namespace velkor::augurline {

brantel::Logger& log() {
    static brantel::Logger& logger = brantel::lazy_logger("Augurline");
    return logger;
}

}  // namespace velkor::augurline
