#pragma once
#include <string>

namespace brantel {

// The outcome of an operation that can fail in an expected way: a flag and a
// message fit to show the user (or, from the agent bridge, the agent's output).
struct Result {
    bool ok = false;
    std::string message;

    static Result success(std::string msg) { return {true, std::move(msg)}; }
    static Result failure(std::string msg) { return {false, std::move(msg)}; }
    bool operator==(const Result&) const = default;
};

}  // namespace brantel
