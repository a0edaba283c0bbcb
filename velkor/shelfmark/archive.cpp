#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <unordered_map>

#include <sys/stat.h>
#include <unistd.h>

#include "brantel/file_io.hpp"
#include "brantel/signals.hpp"
#include "brantel/text.hpp"
#include "velkor/shelfmark/deflate_pool.hpp"
#include "velkor/shelfmark/zip_api.hpp"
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

// The archive's temporary file beside its target, made and registered for
// removal by brantel. libzip writes into it through source(); a file of
// libzip's own choosing (its "<name>.XXXXXX" beside the path it opens) would
// be unknown to the signal handlers and stay behind when a signal ends the run.
class ArchiveFile {
public:
    explicit ArchiveFile(const std::string& target) {
        // First: a library that cannot be loaded fails before the file exists.
        zip_api().error_init(&error_);
        if (std::string err = file_.open(target); !err.empty()) {
            zip_api().error_fini(&error_);
            throw std::runtime_error(err);
        }
        fd_ = file_.fd();
    }
    ~ArchiveFile() { zip_api().error_fini(&error_); }
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    // A libzip source that writes into the file; this object must outlive
    // the archive opened on it.
    zip_source_t* source(zip_error_t* error) { return zip_api().source_function_create(callback, this, error); }

    // Renames the finished file over the target. A cancelled run leaves the
    // previous archive, never a new one and then "Aborted!".
    void commit() {
        if (std::string err = file_.commit(); !err.empty()) throw std::runtime_error(err);
    }

private:
    zip_int64_t fail(int zip_code, int system_code) {
        zip_api().error_set(&error_, zip_code, system_code);
        return -1;
    }

    zip_int64_t seek(zip_uint64_t& pos, void* data, zip_uint64_t len) {
        const zip_int64_t to = zip_api().source_seek_compute_offset(pos, end_, data, len, &error_);
        if (to < 0) return -1;
        pos = static_cast<zip_uint64_t>(to);
        return 0;
    }

    zip_int64_t write(const void* data, zip_uint64_t len) {
        // Check point of the long write: a cancelled run stops here.
        if (brantel::cancel_signal() != 0) return fail(ZIP_ER_CANCELLED, 0);
        const char* p = static_cast<const char*>(data);
        zip_uint64_t left = len;
        while (left > 0) {
            const ssize_t n = ::pwrite(fd_, p, left, static_cast<off_t>(write_pos_));
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(ZIP_ER_WRITE, errno);
            }
            p += n;
            left -= static_cast<zip_uint64_t>(n);
            write_pos_ += static_cast<zip_uint64_t>(n);
        }
        end_ = std::max(end_, write_pos_);
        return static_cast<zip_int64_t>(len);
    }

    zip_int64_t read(void* data, zip_uint64_t len) {
        while (true) {
            const ssize_t n = ::pread(fd_, data, len, static_cast<off_t>(read_pos_));
            if (n >= 0) {
                read_pos_ += static_cast<zip_uint64_t>(n);
                return n;
            }
            if (errno != EINTR) return fail(ZIP_ER_READ, errno);
        }
    }

    static zip_int64_t callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        auto* f = static_cast<ArchiveFile*>(state);
        switch (cmd) {
            case ZIP_SOURCE_OPEN:
                f->read_pos_ = 0;
                return 0;
            case ZIP_SOURCE_READ:
                return f->read(data, len);
            case ZIP_SOURCE_CLOSE:
                return 0;
            case ZIP_SOURCE_SEEK:
                return f->seek(f->read_pos_, data, len);
            case ZIP_SOURCE_TELL:
                return static_cast<zip_int64_t>(f->read_pos_);
            case ZIP_SOURCE_STAT: {
                if (len < sizeof(zip_stat_t)) return f->fail(ZIP_ER_INVAL, 0);
                auto* st = static_cast<zip_stat_t*>(data);
                zip_api().stat_init(st);
                st->valid = ZIP_STAT_SIZE;
                st->size = f->end_;
                return sizeof(*st);
            }
            case ZIP_SOURCE_BEGIN_WRITE:
            case ZIP_SOURCE_REMOVE:
                // Written from the start; "removed" leaves it empty, and the
                // owner removes it unless it is committed.
                if (::ftruncate(f->fd_, 0) != 0) return f->fail(ZIP_ER_WRITE, errno);
                f->write_pos_ = f->end_ = 0;
                return 0;
            case ZIP_SOURCE_WRITE:
                return f->write(data, len);
            case ZIP_SOURCE_SEEK_WRITE:
                return f->seek(f->write_pos_, data, len);
            case ZIP_SOURCE_TELL_WRITE:
                return static_cast<zip_int64_t>(f->write_pos_);
            case ZIP_SOURCE_COMMIT_WRITE:
            case ZIP_SOURCE_ROLLBACK_WRITE:
                // The rename, or the removal, is the owner's.
                return 0;
            case ZIP_SOURCE_ERROR:
                return zip_api().error_to_data(&f->error_, data, len);
            case ZIP_SOURCE_FREE:
                return 0;  // the state is this object's, not libzip's
            case ZIP_SOURCE_SUPPORTS:
                return ZIP_SOURCE_SUPPORTS_WRITABLE;
            default:
                return f->fail(ZIP_ER_OPNOTSUPP, 0);
        }
    }

    brantel::OwnedFileWriter file_;
    int fd_ = -1;
    zip_uint64_t write_pos_ = 0, read_pos_ = 0, end_ = 0;
    zip_error_t error_;
};

// Discards the archive handle (without writing) unless it was closed.
struct ZipHandle {
    zip_t* za = nullptr;
    ~ZipHandle() {
        if (za) zip_api().discard(za);
    }
};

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
        // Written beside the archive and renamed over it only when complete,
        // so a failure leaves the previous archive as it was. Made before the
        // workers start, so that only this thread can take a signal while it
        // is made.
        ArchiveFile file{archive_path};

        const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
        DeflatePool pool(std::move(pooled_paths), std::move(pooled_sizes), threads, pooled_limit);

        ZipHandle w;
        {
            zip_error_t err;
            zip_api().error_init(&err);
            zip_source_t* out = file.source(&err);
            if (out) {
                w.za = zip_api().open_from_source(out, ZIP_CREATE | ZIP_TRUNCATE, &err);
                if (!w.za) zip_api().source_free(out);
            }
            const std::string reason = w.za ? "" : zip_api().error_strerror(&err);
            zip_api().error_fini(&err);
            if (!w.za) throw std::runtime_error(reason);
        }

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
            brantel::throw_if_cancelled();
            const std::string failed = pool.failure();
            throw std::runtime_error(failed.empty() ? zip_api().strerror(w.za) : failed);
        }
        w.za = nullptr;
        file.commit();

        log().info("🎉 成功建立壓縮包，共打包 " + std::to_string(chosen.size()) + " 個檔案！");
        return archive_path;
    } catch (const std::exception& e) {
        log().error(std::string("❌ 打包壓縮檔失敗: ") + e.what());
        if (error) *error = e.what();
        return std::nullopt;
    }
}

}  // namespace velkor::shelfmark
