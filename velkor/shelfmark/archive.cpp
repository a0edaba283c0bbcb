#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <unordered_map>

#include <sys/stat.h>
#include "velkor/shelfmark/zip_api.hpp"

#include "brantel/file_io.hpp"
#include "brantel/text.hpp"
#include "velkor/shelfmark/deflate_pool.hpp"
#include "velkor/shelfmark/shelfmark.hpp"

namespace velkor::shelfmark {

namespace {

constexpr zip_uint32_t kDeflateLevel = 6;

// Joined, without empty or "." components, with forward slashes.
std::string normalised_join(std::string_view dir, std::string_view name) {
    std::string joined = std::string(dir);
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += name;
    const bool absolute = !joined.empty() && joined.front() == '/';
    std::string out;
    for (const auto& part : brantel::split(joined, "/")) {
        if (part.empty() || part == ".") continue;
        if (!out.empty()) out += '/';
        out += part;
    }
    if (absolute) out.insert(out.begin(), '/');
    return out.empty() ? "." : out;
}

struct ZipWriter {
    zip_t* za = nullptr;
    std::string tmp;
    ~ZipWriter() {
        if (za) zip_api().discard(za);
        if (!tmp.empty()) std::remove(tmp.c_str());
    }
};

// ".<name>.tmp-XXXXXX", the form of every temporary file of a write, so that
// a run never takes one (ours, or libzip's "<ours>.XXXXXX" beside it) for a
// document.
std::string temp_name_for(const std::string& archive_name) {
    static constexpr std::string_view chars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device rd;
    std::mt19937 gen(rd());
    std::uniform_int_distribution<size_t> pick(0, chars.size() - 1);
    std::string name = "." + (archive_name.size() > 200 ? std::string("velkor") : archive_name) + ".tmp-";
    for (int i = 0; i < 6; ++i) name += chars[pick(gen)];
    return name;
}

std::string zip_open_error(int code) {
    zip_error_t err;
    zip_api().error_init_with_code(&err, code);
    std::string msg = zip_api().error_strerror(&err);
    zip_api().error_fini(&err);
    return msg;
}

}  // namespace

std::optional<std::string> zip_latest_version_files(const std::vector<std::string>& actual_files,
                                                    std::string_view zip_name, std::string_view output_dir,
                                                    std::string* error, unsigned long long pooled_limit) {
    // Groups by clean name, in order of first appearance.
    std::vector<std::vector<std::string>> groups;
    std::unordered_map<std::string, size_t> group_of;
    group_of.reserve(actual_files.size());
    for (const auto& path : actual_files) {
        const std::string clean = clean_version(base_name(path));
        auto [it, fresh] = group_of.try_emplace(clean, groups.size());
        if (fresh) groups.emplace_back();
        groups[it->second].push_back(path);
    }

    const std::string archive_name = base_name(zip_name);
    const std::string archive_lower = brantel::to_lower(archive_name);
    std::vector<std::string> chosen;
    for (const auto& group : groups) {
        const std::string& newest = group[newest_index(group)];
        // An archive of an earlier run never goes into the new one.
        if (brantel::to_lower(base_name(newest)) == archive_lower) continue;
        chosen.push_back(newest);
    }

    if (chosen.empty()) {
        log().warning("⚠️ 沒有任何需要打包的檔案。");
        return std::nullopt;
    }

    const std::string archive_path = normalised_join(output_dir, archive_name);
    std::filesystem::create_directories(std::filesystem::path(archive_path).parent_path().empty()
                                            ? std::filesystem::path(".")
                                            : std::filesystem::path(archive_path).parent_path());

    try {
        log().info("📦 正在打包最新檔案至壓縮檔：" + archive_path + " ...");
        // The archive is renamed over its path: a link there is replaced, never written through.
        if (std::string refusal = brantel::check_owned_file_target(archive_path); !refusal.empty())
            throw std::runtime_error(refusal);

        std::vector<struct stat> stats(chosen.size());
        std::vector<std::string> pooled_paths;
        std::vector<zip_uint64_t> pooled_sizes;
        std::vector<long> pooled_index(chosen.size(), -1);
        for (size_t i = 0; i < chosen.size(); ++i) {
            if (::stat(chosen[i].c_str(), &stats[i]) != 0)
                throw std::runtime_error(chosen[i] + ": " + std::strerror(errno));
            if (S_ISREG(stats[i].st_mode) && static_cast<zip_uint64_t>(stats[i].st_size) <= pooled_limit) {
                pooled_index[i] = static_cast<long>(pooled_paths.size());
                pooled_paths.push_back(chosen[i]);
                pooled_sizes.push_back(static_cast<zip_uint64_t>(stats[i].st_size));
            }
        }
        const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
        DeflatePool pool(std::move(pooled_paths), std::move(pooled_sizes), threads, pooled_limit);

        // Written beside the archive and renamed over it only when complete,
        // so a failure leaves the previous archive as it was.
        ZipWriter w;
        const std::filesystem::path target(archive_path);
        w.tmp = (target.parent_path() / temp_name_for(archive_name)).string();
        int code = 0;
        w.za = zip_api().open(w.tmp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        if (!w.za) throw std::runtime_error(zip_open_error(code));

        for (size_t i = 0; i < chosen.size(); ++i) {
            const std::string& path = chosen[i];
            zip_source_t* src = nullptr;
            if (pooled_index[i] >= 0) {
                src = pool.source(w.za, static_cast<size_t>(pooled_index[i]), stats[i].st_mtime, stats[i].st_mode);
                if (!src) throw std::runtime_error(path + ": " + zip_api().strerror(w.za));
            } else {
                zip_error_t err;
                zip_api().error_init(&err);
                src = zip_api().source_file_create(path.c_str(), 0, -1, &err);
                if (!src) {
                    const std::string reason = path + ": " + zip_api().error_strerror(&err);
                    zip_api().error_fini(&err);
                    throw std::runtime_error(reason);
                }
                zip_api().error_fini(&err);
            }
            // The name's own bytes; flagged as UTF-8 only when it is.
            const std::string entry = base_name(path);
            const zip_flags_t encoding = brantel::utf8_valid(entry) ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_GUESS;
            const zip_int64_t idx = zip_api().file_add(w.za, entry.c_str(), src, encoding);
            if (idx < 0) {
                zip_api().source_free(src);
                throw std::runtime_error(path + ": " + zip_api().strerror(w.za));
            }
            // Explicit DEFLATE: the default method stores data it cannot shrink.
            // Level 6 is zlib's default (libzip's own default is 9).
            if (zip_api().set_file_compression(w.za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, kDeflateLevel) < 0)
                throw std::runtime_error(path + ": " + zip_api().strerror(w.za));
            log().info("✅ 已加入壓縮包: " + path);
        }

        if (zip_api().close(w.za) < 0) {
            const std::string failed = pool.failure();
            throw std::runtime_error(failed.empty() ? zip_api().strerror(w.za) : failed);
        }
        w.za = nullptr;
        std::error_code ec;
        std::filesystem::rename(w.tmp, target, ec);
        if (ec) throw std::runtime_error(archive_path + ": " + ec.message());
        w.tmp.clear();

        log().info("🎉 成功建立壓縮包，共打包 " + std::to_string(chosen.size()) + " 個檔案！");
        return archive_path;
    } catch (const std::exception& e) {
        log().error(std::string("❌ 打包壓縮檔失敗: ") + e.what());
        if (error) *error = e.what();
        return std::nullopt;
    }
}

}  // namespace velkor::shelfmark
