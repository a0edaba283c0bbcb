#pragma once
// The fixture files of the pagewright tests.
#include <fstream>
#include <sstream>
#include <string>

namespace pagewright_test {

inline std::string fixture(const std::string& rel) {
    std::ifstream in(std::string(PAGEWRIGHT_FIXTURES) + "/" + rel, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace pagewright_test
