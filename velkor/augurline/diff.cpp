// A port of Python difflib's SequenceMatcher (no junk function, autojunk on)
// and unified_diff, so the hunks match what users of the original tool saw.
#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "brantel/console.hpp"
#include "brantel/text.hpp"
#include "velkor/augurline/augurline.hpp"

namespace velkor::augurline {

namespace {

struct Block {
    size_t a, b, size;
    bool operator<(const Block& o) const { return std::tie(a, b, size) < std::tie(o.a, o.b, o.size); }
};

struct Opcode {
    char tag;  // 'r'eplace, 'd'elete, 'i'nsert, 'e'qual
    size_t i1, i2, j1, j2;
};

class SequenceMatcher {
public:
    SequenceMatcher(const std::vector<std::string>& a, const std::vector<std::string>& b) {
        // Lines become small integers so comparisons are cheap.
        std::unordered_map<std::string_view, int> ids;
        auto intern = [&ids](const std::string& s) {
            return ids.emplace(s, static_cast<int>(ids.size())).first->second;
        };
        for (const auto& s : a) a_.push_back(intern(s));
        for (const auto& s : b) b_.push_back(intern(s));
        chain_b();
    }

    std::vector<Opcode> opcodes() const {
        std::vector<Opcode> answer;
        size_t i = 0, j = 0;
        for (const Block& m : matching_blocks()) {
            char tag = 0;
            if (i < m.a && j < m.b) {
                tag = 'r';
            } else if (i < m.a) {
                tag = 'd';
            } else if (j < m.b) {
                tag = 'i';
            }
            if (tag) answer.push_back({tag, i, m.a, j, m.b});
            i = m.a + m.size;
            j = m.b + m.size;
            if (m.size) answer.push_back({'e', m.a, i, m.b, j});
        }
        return answer;
    }

    std::vector<std::vector<Opcode>> grouped_opcodes(size_t n) const {
        std::vector<Opcode> codes = opcodes();
        if (codes.empty()) codes.push_back({'e', 0, 1, 0, 1});
        if (codes.front().tag == 'e') {
            Opcode& c = codes.front();
            c.i1 = std::max(c.i1, c.i2 >= n ? c.i2 - n : 0);
            c.j1 = std::max(c.j1, c.j2 >= n ? c.j2 - n : 0);
        }
        if (codes.back().tag == 'e') {
            Opcode& c = codes.back();
            c.i2 = std::min(c.i2, c.i1 + n);
            c.j2 = std::min(c.j2, c.j1 + n);
        }
        std::vector<std::vector<Opcode>> groups;
        std::vector<Opcode> group;
        for (Opcode c : codes) {
            if (c.tag == 'e' && c.i2 - c.i1 > 2 * n) {
                group.push_back({'e', c.i1, std::min(c.i2, c.i1 + n), c.j1, std::min(c.j2, c.j1 + n)});
                groups.push_back(std::move(group));
                group.clear();
                c.i1 = std::max(c.i1, c.i2 - n);
                c.j1 = std::max(c.j1, c.j2 - n);
            }
            group.push_back(c);
        }
        if (!group.empty() && !(group.size() == 1 && group.front().tag == 'e')) groups.push_back(std::move(group));
        return groups;
    }

private:
    std::vector<int> a_, b_;
    std::unordered_map<int, std::vector<size_t>> b2j_;

    void chain_b() {
        for (size_t j = 0; j < b_.size(); ++j) b2j_[b_[j]].push_back(j);
        // Autojunk: in long sequences, items making up over 1% are not
        // used as match anchors.
        const size_t n = b_.size();
        if (n >= 200) {
            const size_t ntest = n / 100 + 1;
            for (auto it = b2j_.begin(); it != b2j_.end();) {
                if (it->second.size() > ntest) {
                    it = b2j_.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }

    Block find_longest_match(size_t alo, size_t ahi, size_t blo, size_t bhi) const {
        size_t besti = alo, bestj = blo, bestsize = 0;
        std::unordered_map<size_t, size_t> j2len, newj2len;
        for (size_t i = alo; i < ahi; ++i) {
            newj2len.clear();
            auto found = b2j_.find(a_[i]);
            if (found != b2j_.end()) {
                for (size_t j : found->second) {
                    if (j < blo) continue;
                    if (j >= bhi) break;
                    size_t prev = 0;
                    if (j > 0) {
                        auto p = j2len.find(j - 1);
                        if (p != j2len.end()) prev = p->second;
                    }
                    size_t k = newj2len[j] = prev + 1;
                    if (k > bestsize) {
                        besti = i + 1 - k;
                        bestj = j + 1 - k;
                        bestsize = k;
                    }
                }
            }
            std::swap(j2len, newj2len);
        }
        // With no junk function every item may extend a match, popular ones too.
        while (besti > alo && bestj > blo && a_[besti - 1] == b_[bestj - 1]) {
            --besti;
            --bestj;
            ++bestsize;
        }
        while (besti + bestsize < ahi && bestj + bestsize < bhi && a_[besti + bestsize] == b_[bestj + bestsize]) {
            ++bestsize;
        }
        return {besti, bestj, bestsize};
    }

    std::vector<Block> matching_blocks() const {
        const size_t la = a_.size(), lb = b_.size();
        std::vector<std::tuple<size_t, size_t, size_t, size_t>> queue{{0, la, 0, lb}};
        std::vector<Block> blocks;
        while (!queue.empty()) {
            auto [alo, ahi, blo, bhi] = queue.back();
            queue.pop_back();
            Block x = find_longest_match(alo, ahi, blo, bhi);
            if (x.size) {
                blocks.push_back(x);
                if (alo < x.a && blo < x.b) queue.emplace_back(alo, x.a, blo, x.b);
                if (x.a + x.size < ahi && x.b + x.size < bhi) queue.emplace_back(x.a + x.size, ahi, x.b + x.size, bhi);
            }
        }
        std::sort(blocks.begin(), blocks.end());
        std::vector<Block> merged;
        Block cur{0, 0, 0};
        for (const Block& m : blocks) {
            if (cur.a + cur.size == m.a && cur.b + cur.size == m.b) {
                cur.size += m.size;
            } else {
                if (cur.size) merged.push_back(cur);
                cur = m;
            }
        }
        if (cur.size) merged.push_back(cur);
        merged.push_back({la, lb, 0});
        return merged;
    }
};

std::string format_range(size_t start, size_t stop) {
    size_t beginning = start + 1;
    size_t length = stop - start;
    if (length == 1) return std::to_string(beginning);
    if (!length) --beginning;
    return std::to_string(beginning) + "," + std::to_string(length);
}

// The line without its trailing break (one of the breaks split_lines knows).
std::string without_break(const std::string& line) {
    std::vector<std::string> parts = brantel::split_lines(line);
    return parts.empty() ? std::string() : parts.front();
}

}  // namespace

std::vector<std::string> unified_diff_lines(std::string_view old_content, std::string_view new_content,
                                            std::string_view from_file, std::string_view to_file) {
    const std::vector<std::string> a = brantel::split_lines(old_content, true);
    const std::vector<std::string> b = brantel::split_lines(new_content, true);
    std::vector<std::string> out;
    for (const auto& group : SequenceMatcher(a, b).grouped_opcodes(3)) {
        if (out.empty()) {
            out.push_back("--- " + std::string(from_file) + "\n");
            out.push_back("+++ " + std::string(to_file) + "\n");
        }
        out.push_back("@@ -" + format_range(group.front().i1, group.back().i2) + " +" +
                      format_range(group.front().j1, group.back().j2) + " @@\n");
        for (const Opcode& c : group) {
            if (c.tag == 'e') {
                for (size_t i = c.i1; i < c.i2; ++i) out.push_back(" " + a[i]);
                continue;
            }
            if (c.tag == 'r' || c.tag == 'd') {
                for (size_t i = c.i1; i < c.i2; ++i) out.push_back("-" + a[i]);
            }
            if (c.tag == 'r' || c.tag == 'i') {
                for (size_t j = c.j1; j < c.j2; ++j) out.push_back("+" + b[j]);
            }
        }
    }
    return out;
}

std::vector<DiffDisplayLine> content_diff_display(std::string_view old_content, std::string_view new_content,
                                                  std::string_view from_file, std::string_view to_file) {
    std::vector<DiffDisplayLine> lines;
    if (old_content.empty()) return lines;
    const std::vector<std::string> diff = unified_diff_lines(old_content, new_content, from_file, to_file);
    if (diff.empty()) {
        lines.push_back({"\n✅ 內容與原版本無異。", brantel::Color::None});
        return lines;
    }
    lines.push_back({"\n--- 🔍 變更差異比對 (Diff: " + std::string(from_file) + " -> " + std::string(to_file) + ") ---",
                     brantel::Color::None});
    // Each diff line is shown by itself, also one whose text had no final break.
    for (const auto& line : diff) {
        std::string text = without_break(line);
        brantel::Color color = brantel::Color::None;
        if (text.rfind('+', 0) == 0 && text.rfind("+++", 0) != 0) {
            color = brantel::Color::Green;
        } else if (text.rfind('-', 0) == 0 && text.rfind("---", 0) != 0) {
            color = brantel::Color::Red;
        }
        lines.push_back({std::move(text), color});
    }
    return lines;
}

void display_content_diff(std::string_view old_content, std::string_view new_content, std::string_view from_file,
                          std::string_view to_file) {
    for (const auto& line : content_diff_display(old_content, new_content, from_file, to_file)) {
        if (line.color == brantel::Color::None) {
            brantel::echo(line.text);
        } else {
            brantel::secho(line.text, line.color);
        }
    }
}

}  // namespace velkor::augurline
