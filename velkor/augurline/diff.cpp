// Unified diffs through Myers' O(ND) search for a short edit script, kept near
// linear on large texts the way GNU diff and git keep it: the common ends are
// set aside, a line found on one side only is a change without any search,
// and a search that grows too costly settles for a good split point in place
// of the shortest script.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <unordered_map>

#include "brantel/console.hpp"
#include "brantel/signals.hpp"
#include "brantel/text.hpp"
#include "velkor/augurline/augurline.hpp"

namespace velkor::augurline {

namespace {

// Past this many edits in one search the split point need not be the best
// one: the search costs O(kMaxCost^2) plus its snakes and moves the split at
// least kMaxCost lines on, so a whole diff stays O((N + M) * kMaxCost).
constexpr long kMaxCost = 256;

struct Opcode {
    char tag;  // 'r'eplace, 'd'elete, 'i'nsert, 'e'qual
    size_t i1, i2, j1, j2;
};

// Marks the lines of `a` and `b` (integer ids) that an edit script from a to b
// removes or adds.
class EditSearch {
public:
    EditSearch(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, std::vector<char>& changed_a,
               std::vector<char>& changed_b)
        : a_(a), b_(b), changed_a_(changed_a), changed_b_(changed_b),
          offset_(static_cast<long>(b.size()) + 1) {}

    void run() {
        struct Box {
            long x0, x1, y0, y1;
            bool minimal;
        };
        std::vector<Box> todo{{0, static_cast<long>(a_.size()), 0, static_cast<long>(b_.size()), false}};
        while (!todo.empty()) {
            brantel::throw_if_cancelled();
            Box box = todo.back();
            todo.pop_back();
            while (box.x0 < box.x1 && box.y0 < box.y1 && a_[box.x0] == b_[box.y0]) ++box.x0, ++box.y0;
            while (box.x0 < box.x1 && box.y0 < box.y1 && a_[box.x1 - 1] == b_[box.y1 - 1]) --box.x1, --box.y1;
            if (box.x0 == box.x1) {
                std::fill(changed_b_.begin() + box.y0, changed_b_.begin() + box.y1, 1);
            } else if (box.y0 == box.y1) {
                std::fill(changed_a_.begin() + box.x0, changed_a_.begin() + box.x1, 1);
            } else {
                const Split s = split(box.x0, box.x1, box.y0, box.y1, box.minimal);
                todo.push_back({box.x0, s.x, box.y0, s.y, s.low_minimal});
                todo.push_back({s.x, box.x1, s.y, box.y1, s.high_minimal});
            }
        }
    }

private:
    struct Split {
        long x, y;
        bool low_minimal, high_minimal;
    };

    long& fwd(long k) { return forward_[static_cast<size_t>(k + offset_)]; }
    long& bwd(long k) { return backward_[static_cast<size_t>(k + offset_)]; }

    // A point (x, y) on an edit path through the box (diagonal k = x - y),
    // found by searching from both corners at once. Without `minimal` the
    // search stops after kMaxCost edits at the point that got furthest.
    Split split(long x0, long x1, long y0, long y1, bool minimal) {
        if (forward_.empty()) {
            forward_.resize(a_.size() + b_.size() + 3);
            backward_.resize(a_.size() + b_.size() + 3);
        }
        const long kmin = x0 - y1, kmax = x1 - y0;
        const long fmid = x0 - y0, bmid = x1 - y1;
        const bool odd = ((fmid - bmid) & 1) != 0;
        long fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
        fwd(fmid) = x0;
        bwd(bmid) = x1;
        for (long cost = 1;; ++cost) {
            if ((cost & 63) == 0) brantel::throw_if_cancelled();
            // One more edit forward.
            if (fmin > kmin) {
                fwd(--fmin - 1) = -1;
            } else {
                ++fmin;
            }
            if (fmax < kmax) {
                fwd(++fmax + 1) = -1;
            } else {
                --fmax;
            }
            for (long k = fmax; k >= fmin; k -= 2) {
                long x = fwd(k - 1) >= fwd(k + 1) ? fwd(k - 1) + 1 : fwd(k + 1);
                long y = x - k;
                while (x < x1 && y < y1 && a_[x] == b_[y]) ++x, ++y;
                fwd(k) = x;
                if (odd && bmin <= k && k <= bmax && bwd(k) <= x) return {x, y, true, true};
            }
            // One more edit backward.
            if (bmin > kmin) {
                bwd(--bmin - 1) = kFar;
            } else {
                ++bmin;
            }
            if (bmax < kmax) {
                bwd(++bmax + 1) = kFar;
            } else {
                --bmax;
            }
            for (long k = bmax; k >= bmin; k -= 2) {
                long x = bwd(k - 1) < bwd(k + 1) ? bwd(k - 1) : bwd(k + 1) - 1;
                long y = x - k;
                while (x > x0 && y > y0 && a_[x - 1] == b_[y - 1]) --x, --y;
                bwd(k) = x;
                if (!odd && fmin <= k && k <= fmax && x <= fwd(k)) return {x, y, true, true};
            }
            if (minimal || cost < kMaxCost) continue;

            // Too costly: split where one of the two searches got furthest.
            // The part it covered is solved exactly, the rest anew.
            long fbest = -1, fx = x0;
            for (long k = fmax; k >= fmin; k -= 2) {
                long x = std::min(fwd(k), x1);
                long y = x - k;
                if (y > y1) x = y1 + k, y = y1;
                if (x + y > fbest) fbest = x + y, fx = x;
            }
            long bbest = kFar, bx = x1;
            for (long k = bmax; k >= bmin; k -= 2) {
                long x = std::max(bwd(k), x0);
                long y = x - k;
                if (y < y0) x = y0 + k, y = y0;
                if (x + y < bbest) bbest = x + y, bx = x;
            }
            if (fbest - (x0 + y0) > (x1 + y1) - bbest) return {fx, fbest - fx, true, false};
            return {bx, bbest - bx, false, true};
        }
    }

    static constexpr long kFar = std::numeric_limits<long>::max() / 4;

    const std::vector<uint32_t>& a_;
    const std::vector<uint32_t>& b_;
    std::vector<char>& changed_a_;
    std::vector<char>& changed_b_;
    const long offset_;
    std::vector<long> forward_, backward_;
};

// The opcodes that turn line list a into b, equal runs included.
std::vector<Opcode> diff_opcodes(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // Lines become small integers so comparisons are cheap.
    std::unordered_map<std::string_view, uint32_t> ids;
    std::vector<uint32_t> ia, ib;
    ia.reserve(a.size());
    ib.reserve(b.size());
    for (const auto& s : a) ia.push_back(ids.emplace(s, static_cast<uint32_t>(ids.size())).first->second);
    for (const auto& s : b) ib.push_back(ids.emplace(s, static_cast<uint32_t>(ids.size())).first->second);

    std::vector<char> changed_a(a.size(), 0), changed_b(b.size(), 0);
    {
        // A line with no copy on the other side is a change whatever the
        // script; the search sees only the lines that may match.
        std::vector<uint32_t> in_a(ids.size(), 0), in_b(ids.size(), 0);
        for (uint32_t id : ia) ++in_a[id];
        for (uint32_t id : ib) ++in_b[id];
        // The lines of one side that the other has too, and where they stand.
        auto shared = [](const std::vector<uint32_t>& side, const std::vector<uint32_t>& in_other,
                         std::vector<char>& changed, std::vector<uint32_t>& kept, std::vector<size_t>& at) {
            for (size_t i = 0; i < side.size(); ++i) {
                if (in_other[side[i]]) {
                    kept.push_back(side[i]);
                    at.push_back(i);
                } else {
                    changed[i] = 1;
                }
            }
        };
        std::vector<uint32_t> ra, rb;
        std::vector<size_t> at_a, at_b;
        shared(ia, in_b, changed_a, ra, at_a);
        shared(ib, in_a, changed_b, rb, at_b);
        std::vector<char> ca(ra.size(), 0), cb(rb.size(), 0);
        EditSearch(ra, rb, ca, cb).run();
        for (size_t i = 0; i < ra.size(); ++i)
            if (ca[i]) changed_a[at_a[i]] = 1;
        for (size_t j = 0; j < rb.size(); ++j)
            if (cb[j]) changed_b[at_b[j]] = 1;
    }

    // Lines kept on both sides pair up in order; between them, the removed
    // lines of a and the added lines of b form one change.
    std::vector<Opcode> codes;
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        const size_t i1 = i, j1 = j;
        while (i < a.size() && j < b.size() && !changed_a[i] && !changed_b[j]) ++i, ++j;
        if (i > i1) codes.push_back({'e', i1, i, j1, j});
        const size_t i2 = i, j2 = j;
        while (i < a.size() && changed_a[i]) ++i;
        while (j < b.size() && changed_b[j]) ++j;
        if (i == i2 && j == j2) {
            if (i < a.size() || j < b.size()) throw std::logic_error("diff: unpaired lines");
            break;
        }
        codes.push_back({i == i2 ? 'i' : j == j2 ? 'd' : 'r', i2, i, j2, j});
    }
    return codes;
}

// The opcodes in hunks with `n` lines of context; equal texts give none.
std::vector<std::vector<Opcode>> grouped_opcodes(std::vector<Opcode> codes, size_t n) {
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
    for (const auto& group : grouped_opcodes(diff_opcodes(a, b), 3)) {
        brantel::throw_if_cancelled();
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
        brantel::throw_if_cancelled();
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
        // A long diff on a slow terminal takes a while to show.
        brantel::throw_if_cancelled();
        if (line.color == brantel::Color::None) {
            brantel::echo(line.text);
        } else {
            brantel::secho(line.text, line.color);
        }
    }
}

}  // namespace velkor::augurline
