// The launcher the cancel cases run under once more: what it runs, and all
// that starts, is refused every pidfd call with EPERM, and runs otherwise
// as usual.
#include <gtest/gtest.h>

#include "tests/support/sandbox.hpp"

namespace velkor::testing {
namespace {

TEST(NoPidfdLauncher, RefusesEveryPidfdCallToWhatItRunsAndItsChildren) {
    Sandbox sb;
    const std::string allowed = "pidfd_open: ok\npidfd_send_signal: ok\npidfd_getfd: ok\n";
    const std::string refused = "pidfd_open: EPERM\npidfd_send_signal: EPERM\npidfd_getfd: EPERM\n";

    EXPECT_EQ(sb.exec({pidfd_probe()}).out, allowed) << "this machine refuses pidfds already";
    EXPECT_EQ(sb.exec({no_pidfd_launcher(), pidfd_probe()}).out, refused);
    EXPECT_EQ(sb.exec({no_pidfd_launcher(), "sh", "-c", "'" + pidfd_probe() + "'; exit 7"}).out, refused);
    EXPECT_EQ(sb.exec({no_pidfd_launcher(), "sh", "-c", "exit 7"}).status, 7);
}

}  // namespace
}  // namespace velkor::testing
