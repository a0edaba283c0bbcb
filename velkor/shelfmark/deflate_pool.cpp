/*
 * Compresses files to raw DEFLATE on worker threads, ahead of the archive writer, and hands each
 * result to libzip through a callback source that reports the method, CRC and sizes. Workers take
 * files in index order, and the input bytes compressed but not yet taken stay within a budget.
 * take() blocks until file i is ready. Each source takes its file from the pool on its first STAT
 * or OPEN and drops the data on CLOSE. All pool state is guarded by one mutex and one condition
 * variable.
 */
#include "velkor/shelfmark/deflate_pool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <zlib.h>

namespace velkor::shelfmark {

namespace {

struct Deflater {
    z_stream z{};
    bool ready = false;
    // Negative window bits give a raw stream with no zlib header or trailer, which is the form ZIP
    // entries hold. A failed init leaves ready false, and deflate_with reports that as ENOMEM.
    Deflater() { ready = deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~Deflater() {
        if (ready) deflateEnd(&z);
    }
};

// Reads in 64 KiB chunks and retries reads interrupted by signals. On failure, error holds errno
// and out may hold a partial read.
bool read_whole(const std::string& path, std::string& out, int& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    out.clear();
    char buf[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

// One Deflater serves all of a worker's files, so deflateReset starts each stream fresh. The CRC
// is taken over the uncompressed bytes. The buffer is sized by deflateBound, so a single Z_FINISH
// call must end the stream, and any other result becomes EIO.
DeflatedFile deflate_with(Deflater& d, const std::string& path) {
    DeflatedFile f;
    std::string input;
    if (!read_whole(path, input, f.error)) return f;
    if (!d.ready || deflateReset(&d.z) != Z_OK) {
        f.error = ENOMEM;
        return f;
    }
    f.size = input.size();
    f.crc = static_cast<zip_uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(input.data()), input.size()));
    f.data.resize(deflateBound(&d.z, static_cast<uLong>(input.size())));
    d.z.next_in = reinterpret_cast<Bytef*>(input.data());
    d.z.avail_in = static_cast<uInt>(input.size());
    d.z.next_out = reinterpret_cast<Bytef*>(f.data.data());
    d.z.avail_out = static_cast<uInt>(f.data.size());
    if (deflate(&d.z, Z_FINISH) != Z_STREAM_END) {
        f.error = EIO;
        f.data.clear();
        return f;
    }
    f.data.resize(d.z.total_out);
    return f;
}

// What libzip keeps per entry: the file's compressed data, taken from the
// pool on the first STAT and dropped once libzip has read it.
struct PooledSource {
    DeflatePool* pool;
    size_t index;
    std::string path;
    time_t mtime;
    mode_t mode;
    std::shared_ptr<DeflatedFile> file;
    bool taken = false;
    zip_uint64_t size = 0, comp_size = 0;
    zip_uint32_t crc = 0;
    zip_uint64_t pos = 0;
    zip_error_t error;
};

// ZIP_SOURCE_GET_ARGS, through the run-time bound library.
template <typename T>
T* source_args(void* data, zip_uint64_t len, zip_error_t* error) {
    if (len < sizeof(T)) {
        zip_api().error_set(error, ZIP_ER_INVAL, 0);
        return nullptr;
    }
    return static_cast<T*>(data);
}

// The first call takes the file from the pool and waits for its worker. After CLOSE has dropped
// the data, a STAT answers from the cached sizes and CRC. A later OPEN instead deflates the file
// again on this thread. Example: STAT takes the file, OPEN finds it present, CLOSE frees it, and a
// second OPEN recompresses it.
bool ensure_data(PooledSource& s, bool for_reading) {
    if (!s.taken) {
        s.file = s.pool->take(s.index);
        s.taken = true;
    } else if (!s.file && for_reading) {
        // Opened again after it was read once: make it anew.
        s.file = std::make_shared<DeflatedFile>(deflate_file(s.path));
    }
    if (s.file) {
        if (s.file->error) {
            // The file's errno travels with ZIP_ER_READ, so libzip's message shows the system
            // reason.
            zip_api().error_set(&s.error, ZIP_ER_READ, s.file->error);
            return false;
        }
        s.size = s.file->size;
        s.comp_size = s.file->data.size();
        s.crc = s.file->crc;
    }
    return true;
}

zip_int64_t pooled_callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* s = static_cast<PooledSource*>(state);
    switch (cmd) {
        case ZIP_SOURCE_OPEN:
            if (!ensure_data(*s, true)) return -1;
            s->pos = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            // Copies what is left, up to len, and returns 0 at the end of the data. Example: with
            // 100 bytes, pos 96 and len 64, it copies 4, and the next READ returns 0.
            const zip_uint64_t n = std::min<zip_uint64_t>(len, s->file->data.size() - s->pos);
            std::memcpy(data, s->file->data.data() + s->pos, n);
            s->pos += n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE:
            // Frees the compressed bytes once libzip has read them; the cached sizes stay for
            // later STAT calls.
            s->file.reset();
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = source_args<zip_stat_t>(data, len, &s->error);
            if (!st || !ensure_data(*s, false)) return -1;
            zip_api().stat_init(st);
            // Method, compressed size and CRC are all given, so libzip receives the bytes as data
            // that is already compressed. mtime comes from the caller's stat.
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_MTIME;
            st->size = s->size;
            st->comp_size = s->comp_size;
            st->comp_method = ZIP_CM_DEFLATE;
            st->crc = s->crc;
            st->mtime = s->mtime;
            return sizeof(*st);
        }
        case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
            auto* attr = source_args<zip_file_attributes_t>(data, len, &s->error);
            if (!attr) return -1;
            attr->valid |= ZIP_FILE_ATTRIBUTES_HOST_SYSTEM | ZIP_FILE_ATTRIBUTES_EXTERNAL_FILE_ATTRIBUTES;
            attr->host_system = ZIP_OPSYS_UNIX;
            // The Unix mode goes in the upper 16 bits. Example: mode 0100644 (0x81A4) gives
            // 0x81A40000.
            attr->external_file_attributes = (static_cast<zip_uint32_t>(s->mode) & 0xffff) << 16;
            return sizeof(*attr);
        }
        case ZIP_SOURCE_ERROR:
            return zip_api().error_to_data(&s->error, data, len);
        case ZIP_SOURCE_FREE:
            zip_api().error_fini(&s->error);
            // The source owns this state from source() on, so FREE deletes it.
            delete s;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_api().source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_GET_FILE_ATTRIBUTES,
                                                  static_cast<zip_source_cmd_t>(-1));
        default:
            zip_api().error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

}  // namespace

DeflatedFile deflate_file(const std::string& path) {
    Deflater d;
    return deflate_with(d, path);
}

DeflatePool::DeflatePool(std::vector<std::string> paths, std::vector<zip_uint64_t> sizes, unsigned threads,
                         zip_uint64_t budget)
    : paths_(std::move(paths)), sizes_(std::move(sizes)), budget_(budget), done_(paths_.size()) {
    // Workers start only after every member is set, and at least one worker starts even when
    // threads is 0.
    for (unsigned t = 0; t < std::max(1u, threads); ++t) workers_.emplace_back([this] { work(); });
}

DeflatePool::~DeflatePool() {
    {
        // Setting stop_ under the lock and waking every thread lets idle workers exit and a
        // waiting take() return. A worker in the middle of a file finishes it before join returns.
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
    }
    cv_.notify_all();
    for (auto& w : workers_) w.join();
}

void DeflatePool::work() {
    Deflater d;
    std::unique_lock<std::mutex> lock(m_);
    // The wait below happens when some input is already ahead and the next file would pass the
    // budget, unless the writer is waiting for this file or a later one. Example: with budget 100,
    // ahead_ 70 and a next size of 40, a worker waits while wanted_ <= next_. The wanted_ test
    // stops the writer from waiting on a file that no worker would start.
    while (!stop_ && next_ < paths_.size()) {
        // Ahead of the writer only within the budget, unless it waits for this one.
        if (ahead_ > 0 && ahead_ + sizes_[next_] > budget_ && next_ >= wanted_) {
            cv_.wait(lock);
            continue;
        }
        const size_t i = next_++;
        // The bytes are counted before the lock is released, so other workers see input that is
        // still in work.
        ahead_ += sizes_[i];
        lock.unlock();
        auto f = std::make_shared<DeflatedFile>(deflate_with(d, paths_[i]));
        lock.lock();
        // Only the first failure is kept for failure().
        if (f->error && failure_.empty()) failure_ = paths_[i] + ": " + std::strerror(f->error);
        done_[i] = std::move(f);
        cv_.notify_all();
    }
}

std::shared_ptr<DeflatedFile> DeflatePool::take(size_t i) {
    std::unique_lock<std::mutex> lock(m_);
    // Raising wanted_ lets a worker held back by the budget start file i.
    if (wanted_ < i + 1) {
        wanted_ = i + 1;
        cv_.notify_all();
    }
    cv_.wait(lock, [&] { return done_[i] != nullptr || stop_; });
    auto f = std::move(done_[i]);
    // Bytes count as ahead only until their file is taken. After a stop with no file, the caller
    // gets an ECANCELED entry instead of null.
    if (f) ahead_ -= sizes_[i];
    cv_.notify_all();
    return f ? f : std::make_shared<DeflatedFile>(DeflatedFile{{}, 0, 0, ECANCELED});
}

std::string DeflatePool::failure() const {
    std::lock_guard<std::mutex> lock(m_);
    return failure_;
}

zip_source_t* DeflatePool::source(zip_t* za, size_t i, time_t mtime, mode_t mode) {
    auto* s = new PooledSource{this, i, paths_[i], mtime, mode, nullptr, false, 0, 0, 0, 0, {}};
    zip_api().error_init(&s->error);
    zip_source_t* src = zip_api().source_function(za, pooled_callback, s);
    if (!src) {
        zip_api().error_fini(&s->error);
        delete s;
    }
    return src;
}

}  // namespace velkor::shelfmark
