/*
 * Handles the agent's hand-back file. The constructor deletes any old copy at once, run_agent runs
 * agy and returns the file's trimmed content, and keep_after_failed_save keeps the file and
 * appends its path to the failure reason.
 */
#include "brantel/paths.hpp"
#include "brantel/text.hpp"
#include "velkor/augurline/augurline.hpp"

namespace velkor::augurline {

HandBackFile::HandBackFile(std::string path)
    : path_(std::move(path)), guard_([p = path_] { brantel::remove_file(p); }) {
    // The stale file is removed before any run, so old content cannot pass as the new answer.
    brantel::remove_file(path_);
}

std::string HandBackFile::read(std::string_view label, const brantel::Logger* logger) const {
    return brantel::trim(brantel::load_local_file_content(path_, label, logger));
}

brantel::Result HandBackFile::run_agent(const AgyRequest& request, std::string_view label,
                                        const brantel::Logger* logger) {
    const brantel::Result agy = run_agy(request);
    if (!agy.ok) {
        keep();
        return agy;
    }
    return brantel::Result::success(read(label, logger));
}

std::string HandBackFile::keep_after_failed_save(std::string_view reason) {
    keep();
    return std::string(reason) + "（AI 產出的內容保留於 " + path_ + "）";
}

}  // namespace velkor::augurline
