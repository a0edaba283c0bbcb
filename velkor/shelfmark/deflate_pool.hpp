#pragma once
// DEFLATE streams made on worker threads and handed to libzip as
// already-compressed entry data, so packing is not bound to one core.
#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velkor/shelfmark/zip_api.hpp"

namespace velkor::shelfmark {

// One file as a raw DEFLATE stream (zlib's default level and memory use).
struct DeflatedFile {
    std::string data;
    zip_uint64_t size = 0;
    zip_uint32_t crc = 0;
    int error = 0;  // errno of a failed read
};

// Compresses the files in order on `threads` workers, at most `budget` bytes
// of input ahead of what the archive writer has taken.
class DeflatePool {
public:
    DeflatePool(std::vector<std::string> paths, std::vector<zip_uint64_t> sizes, unsigned threads,
                zip_uint64_t budget);
    ~DeflatePool();
    DeflatePool(const DeflatePool&) = delete;
    DeflatePool& operator=(const DeflatePool&) = delete;

    // Waits for file i; each file is taken once.
    std::shared_ptr<DeflatedFile> take(size_t i);
    // The first read failure, as "path: reason"; empty when none.
    std::string failure() const;

    // A libzip source of file i (DEFLATE, CRC and sizes known), with the
    // given modification time and mode. The pool must outlive the archive.
    zip_source_t* source(zip_t* za, size_t i, time_t mtime, mode_t mode);

private:
    void work();

    std::vector<std::string> paths_;
    std::vector<zip_uint64_t> sizes_;
    zip_uint64_t budget_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::shared_ptr<DeflatedFile>> done_;
    size_t next_ = 0;            // next file a worker takes
    size_t wanted_ = 0;          // one past the highest file the writer waits for
    zip_uint64_t ahead_ = 0;     // input bytes compressed or in work, not yet taken
    bool stop_ = false;
    std::string failure_;
    std::vector<std::thread> workers_;
};

DeflatedFile deflate_file(const std::string& path);

}  // namespace velkor::shelfmark
