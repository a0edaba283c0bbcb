/*
 * Checks brantel::capitalize against paired inputs and outputs: empty, digit or underscore starts,
 * leading spaces and non-ASCII letters.
 */
#include <gtest/gtest.h>

#include "brantel/text.hpp"

namespace {

TEST(Text, CapitalizeTitlesTheFirstCharacterAndLowersTheRest) {
    // "ß" grows to two letters, and "ǆ" takes its titlecase form "ǅ" rather than its uppercase
    // one.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},         {"a", "A"},           {"mY", "My"},         {"API", "Api"},
        {"2fa", "2fa"},   {"_x", "_x"},         {"ÉCOLE", "École"},   {"ärger", "Ärger"},
        {"ß", "Ss"},      {"ǆemal", "ǅemal"},  {" a", " a"},         {"über-ALL", "Über-all"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(brantel::capitalize(in), out) << in;
}

}  // namespace
