#include <stdexcept>

#include "brantel/process.hpp"
#include "brantel/text.hpp"
#include "velkor/frontleaf/frontleaf.hpp"
#include "velkor/rigwork/rigwork.hpp"

namespace velkor::frontleaf {

namespace {

struct GitOutput {
    int status = 0;
    std::string out;
};

// Output and error captured; the output as UTF-8 with bad bytes dropped and LF line ends.
GitOutput git(const std::vector<std::string>& args) {
    const auto result = rigwork::run_git(args);
    return {result.status, brantel::normalize_newlines(brantel::utf8_drop_invalid(result.out))};
}

std::string describe(std::vector<std::string> args, int status) {
    args.insert(args.begin(), "git");
    return brantel::describe_exit(args, status);
}

}  // namespace

DiffSinceTag get_git_diff_since_last_tag(const std::string& source_dir) {
    std::optional<std::string> reference;
    // A git that cannot be started here reaches the caller.
    const GitOutput tag = git({"describe", "--tags", "--abbrev=0"});
    if (tag.status == 0) {
        reference = brantel::trim(tag.out);
    } else {
        try {
            const GitOutput root = git({"rev-list", "--max-parents=0", "HEAD"});
            if (root.status == 0) {
                const auto lines = brantel::split(brantel::trim(root.out), "\n");
                reference = lines.empty() ? std::string() : lines.front();
            }
        } catch (const std::exception&) {
            // No root commit either: the HEAD~1 diff below.
        }
    }

    if (reference && !reference->empty()) {
        // The reference is a tag name from the repository: never an option.
        const std::vector<std::string> args{"diff", "--end-of-options", *reference, "--", source_dir};
        const GitOutput diff = git(args);
        if (diff.status != 0) throw std::runtime_error(describe(args, diff.status));
        return {diff.out, reference};
    }

    try {
        const GitOutput diff = git({"diff", "HEAD~1", "--", source_dir});
        if (diff.status == 0) return {diff.out, "HEAD~1"};
    } catch (const std::exception&) {
    }
    return {"", std::nullopt};
}

}  // namespace velkor::frontleaf
