#pragma once
// Small fixtures shared by the shelfmark tests.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "brantel/process.hpp"

namespace shelfmark_test {

// A fresh folder that is the current directory while the object lives.
class TempCwd {
public:
    TempCwd() : old_(std::filesystem::current_path()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "shelfmark-XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
        std::filesystem::current_path(dir_);
    }
    ~TempCwd() {
        std::filesystem::current_path(old_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path old_, dir_;
};

inline void write_file(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Bytes that deflate cannot shrink.
inline std::string random_bytes(size_t n, unsigned seed = 7) {
    std::string s(n, '\0');
    unsigned x = seed;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

struct ZipEntryInfo {
    std::string name;
    int method = -1;
    bool utf8_flag = false;
    std::string data;
    bool operator==(const ZipEntryInfo&) const = default;
};

// The archive as Python's zipfile reads it (a reader nobody here wrote).
// Names are the stored bytes: a name without the UTF-8 flag is read as CP437
// by zipfile and encoded back.
inline std::vector<ZipEntryInfo> read_zip_with_python(const std::string& path) {
    const char* script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1]) as z:\n"
        "    for i in z.infolist():\n"
        "        d = z.read(i)\n"
        "        sys.stdout.buffer.write(b'%s\\0%d\\0%d\\0%d\\0' % (i.filename.encode('utf-8' if i.flag_bits & 0x800 else 'cp437'), i.compress_type,"
        " 1 if i.flag_bits & 0x800 else 0, len(d)) + d)\n";
    const auto r = brantel::run_process(std::vector<std::string>{"/usr/bin/python3", "-c", script, path});
    std::vector<ZipEntryInfo> entries;
    size_t pos = 0;
    auto field = [&]() {
        const size_t end = r.out.find('\0', pos);
        std::string f = r.out.substr(pos, end - pos);
        pos = end + 1;
        return f;
    };
    while (pos < r.out.size()) {
        ZipEntryInfo e;
        e.name = field();
        e.method = std::stoi(field());
        e.utf8_flag = field() == "1";
        const size_t len = std::stoul(field());
        e.data = r.out.substr(pos, len);
        pos += len;
        entries.push_back(e);
    }
    return entries;
}

// `unzip -t` status: 0 when every entry tests fine.
inline int unzip_test(const std::string& path) {
    brantel::ProcessSpec spec(std::vector<std::string>{"unzip", "-t", path});
    spec.in = brantel::Stream::Null;
    return brantel::run_process(spec).status;
}

}  // namespace shelfmark_test
