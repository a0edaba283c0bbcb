// Mermaid and WaveDrom fences become elements that the page's scripts draw.
#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "brantel/text.hpp"
#include "velkor/pagewright/html_entities_data.hpp"
#include "velkor/pagewright/pagewright.hpp"
#include "velkor/pagewright/scan.hpp"

namespace velkor::pagewright {


namespace {

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

const detail::NamedReference* find_reference(std::string_view name) {
    const auto* begin = std::begin(detail::kNamedReferences);
    const auto* end = std::end(detail::kNamedReferences);
    const auto* it = std::lower_bound(begin, end, name, [](const auto& r, std::string_view n) { return r.name < n; });
    return it != end && it->name == name ? it : nullptr;
}

// Numeric references to C1 controls mean Windows-1252 characters.
char32_t windows_1252(char32_t cp) {
    static constexpr char32_t table[32] = {
        0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    return (cp >= 0x80 && cp <= 0x9F) ? table[cp - 0x80] : cp;
}

// A numeric reference at s[i] == '&', s[i+1] == '#': appends and returns the
// end, or returns i when no digits follow.
size_t numeric_reference(std::string_view s, size_t i, std::string& out) {
    size_t j = i + 2;
    bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
    if (hex) ++j;
    size_t digits = j;
    unsigned long long value = 0;
    while (j < s.size()) {
        char c = s[j];
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        } else {
            break;
        }
        value = std::min<unsigned long long>(value * (hex ? 16 : 10) + d, 0x110000);
        ++j;
    }
    if (j == digits) return i;
    if (j < s.size() && s[j] == ';') ++j;
    char32_t cp = static_cast<char32_t>(value);
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = 0xFFFD;
    } else {
        cp = windows_1252(cp);
    }
    brantel::utf8_append(out, cp);
    return j;
}

// Every block of one language, left to right: the pattern
// <pre><code class="language-LANG">([\s\S]*?)</code></pre>, with the
// closing tags found by a cursor that only moves forward.
template <typename Fn>
std::optional<std::string> replace_blocks(std::string_view html, std::string_view open, Fn&& fn) {
    static constexpr std::string_view close = "</code></pre>";
    scan::NextFind closes(html, close);
    std::string out;
    size_t copied = 0;
    bool any = false;
    for (size_t a = scan::find(html, open); a != std::string_view::npos; a = scan::find(html, open, a + 1)) {
        const size_t body = a + open.size();
        const size_t b = closes.at_or_after(body);
        if (b == std::string_view::npos) break;
        if (!any) out.reserve(html.size());
        any = true;
        out.append(html.substr(copied, a - copied));
        fn(html.substr(body, b - body), out);
        copied = b + close.size();
        a = copied - 1;
    }
    if (!any) return std::nullopt;
    out.append(html.substr(copied));
    return out;
}

// The first `n` code points.
std::string_view prefix_chars(std::string_view s, size_t n) {
    size_t pos = 0;
    for (size_t k = 0; k < n && pos < s.size(); ++k) brantel::utf8_next(s, pos);
    return s.substr(0, pos);
}

// Mermaid draws from the element's text: the source goes in as text, so that
// "<<Interface>>" or an HTML label stays what the author wrote instead of
// becoming markup.
std::string mermaid_text(std::string_view escaped) { return brantel::html_escape(html_unescape(escaped), false); }

}  // namespace

std::string html_unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t pos = 0;
    while (true) {
        size_t amp = s.find('&', pos);
        if (amp == std::string_view::npos) break;
        out.append(s.substr(pos, amp - pos));
        pos = amp + 1;
        if (pos < s.size() && s[pos] == '#') {
            size_t end = numeric_reference(s, amp, out);
            if (end == amp) {
                out += '&';
            } else {
                pos = end;
            }
            continue;
        }
        // Named: the longest name of the table that the text starts with.
        size_t run = pos;
        while (run < s.size() && run - pos < detail::kLongestReferenceName && is_alnum(s[run])) ++run;
        if (run < s.size() && s[run] == ';') ++run;
        const detail::NamedReference* found = nullptr;
        for (size_t len = run - pos; len > 0 && !found; --len) found = find_reference(s.substr(pos, len));
        if (found) {
            out.append(found->value);
            pos += found->name.size();
        } else {
            out += '&';
        }
    }
    out.append(s.substr(pos));
    return out;
}

std::string process_mermaid_charts(std::string_view html_body) {
    try {
        size_t count = 0;
        auto out = replace_blocks(html_body, "<pre><code class=\"language-mermaid\">",
                                  [&](std::string_view source, std::string& to) {
                                      ++count;
                                      to.append("<div class=\"mermaid\">").append(mermaid_text(source)).append("</div>");
                                  });
        if (count > 0) log().info("✅ 發現 " + std::to_string(count) + " 個 Mermaid 區塊進行轉換。");
        return out ? std::move(*out) : std::string(html_body);
    } catch (const std::exception& e) {
        log().warning(std::string("⚠️ Mermaid 轉換出錯: ") + e.what());
        return std::string(html_body);
    }
}

std::string process_wavedrom_charts(std::string_view html_body) {
    try {
        std::vector<std::string> previews;
        auto replaced = replace_blocks(html_body, "<pre><code class=\"language-wavedrom\">",
                                       [&](std::string_view escaped, std::string& to) {
                                           std::string source = html_unescape(escaped);
                                           previews.push_back("🔍 正在處理 WaveDrom 內容 (前 100 字): " +
                                                              std::string(prefix_chars(source, 100)) + "...");
                                           to.append("<script type=\"WaveDrom\">").append(source).append("</script>");
                                       });
        std::string out = replaced ? std::move(*replaced) : std::string(html_body);
        // Logged after the pass; the order of the lines is that of the steps.
        if (previews.empty()) {
            log().debug("🔍 未在 HTML 中找到 WaveDrom 區塊");
        } else {
            log().info("✅ 發現 " + std::to_string(previews.size()) + " 個 WaveDrom 區塊進行轉換。");
            for (const auto& p : previews) log().debug(p);
        }
        return out;
    } catch (const std::exception& e) {
        log().warning(std::string("⚠️ WaveDrom 轉換出錯: ") + e.what());
        return std::string(html_body);
    }
}

namespace {

struct Diagrams {
    std::string html;
    size_t mermaid = 0;
    std::vector<std::string> previews;
};

// Both passes in one walk. Nothing when the second pass could see other
// blocks than this walk does: a block of one kind inside one of the other (a
// Mermaid element holds its source as text, never a tag). The blocks are
// found first; as each element is shorter than its block as a rule, they are
// then written over the page's own buffer, which is copied only when one is not.
std::optional<Diagrams> both_in_one_walk(std::string& html_buffer) {
    const std::string_view html = html_buffer;
    static constexpr std::string_view mermaid_open = "<pre><code class=\"language-mermaid\">";
    static constexpr std::string_view wavedrom_open = "<pre><code class=\"language-wavedrom\">";
    static constexpr std::string_view close = "</code></pre>";
    static constexpr std::string_view div_open = "<div class=\"mermaid\">", div_close = "</div>";
    static constexpr std::string_view script_open = "<script type=\"WaveDrom\">", script_close = "</script>";
    scan::NextFind next_m(html, mermaid_open), next_w(html, wavedrom_open), closes(html, close);
    struct Block {
        size_t open, end;  // [open, end): the whole block
        bool is_mermaid;
        std::string source;  // the element's content
    };
    std::vector<Block> blocks;
    Diagrams d;
    size_t pos = 0;
    while (true) {
        const size_t m = next_m.at_or_after(pos), w = next_w.at_or_after(pos);
        if (m == std::string_view::npos && w == std::string_view::npos) break;
        const bool is_mermaid = m < w;
        const size_t open = is_mermaid ? m : w;
        const size_t body = open + (is_mermaid ? mermaid_open.size() : wavedrom_open.size());
        const size_t end = closes.at_or_after(body);
        if (end == std::string_view::npos) break;
        const size_t other = is_mermaid ? next_w.at_or_after(body) : next_m.at_or_after(body);
        if (other != std::string_view::npos && other < end) return std::nullopt;
        std::string source;
        if (is_mermaid) {
            source = mermaid_text(html.substr(body, end - body));
            ++d.mermaid;
        } else {
            source = html_unescape(html.substr(body, end - body));
            d.previews.push_back("🔍 正在處理 WaveDrom 內容 (前 100 字): " + std::string(prefix_chars(source, 100)) + "...");
        }
        blocks.push_back({open, end + close.size(), is_mermaid, std::move(source)});
        pos = end + close.size();
    }
    auto element_size = [](const Block& b) {
        return (b.is_mermaid ? div_open.size() + div_close.size() : script_open.size() + script_close.size()) +
               b.source.size();
    };
    // In place when no element reaches past the end of its block as written.
    bool in_place = true;
    size_t shrink = 0;
    for (const Block& b : blocks) {
        const size_t at = b.open - shrink;
        if (at + element_size(b) > b.end) {
            in_place = false;
            break;
        }
        shrink += b.end - b.open - element_size(b);
    }
    auto write_element = [](const Block& b, char* to) {
        const std::string_view head = b.is_mermaid ? div_open : script_open;
        const std::string_view tail = b.is_mermaid ? div_close : script_close;
        std::memcpy(to, head.data(), head.size());
        std::memcpy(to + head.size(), b.source.data(), b.source.size());
        std::memcpy(to + head.size() + b.source.size(), tail.data(), tail.size());
    };
    if (blocks.empty()) {
        d.html = std::move(html_buffer);
    } else if (in_place) {
        char* data = html_buffer.data();
        size_t to = blocks.front().open;
        for (size_t i = 0; i < blocks.size(); ++i) {
            write_element(blocks[i], data + to);
            to += element_size(blocks[i]);
            const size_t from = blocks[i].end;
            const size_t until = i + 1 < blocks.size() ? blocks[i + 1].open : html_buffer.size();
            std::memmove(data + to, data + from, until - from);
            to += until - from;
        }
        html_buffer.resize(to);
        d.html = std::move(html_buffer);
    } else {
        d.html.reserve(html.size() + kPageRoom);
        size_t copied = 0;
        for (const Block& b : blocks) {
            d.html.append(html.substr(copied, b.open - copied));
            const size_t at = d.html.size();
            d.html.resize(at + element_size(b));
            write_element(b, d.html.data() + at);
            copied = b.end;
        }
        d.html.append(html.substr(copied));
    }
    return d;
}

}  // namespace

std::string process_diagrams(std::string html_body) {
    std::optional<Diagrams> d;
    try {
        d = both_in_one_walk(html_body);
    } catch (const std::exception&) {
        d.reset();  // the passes one by one report their own errors
    }
    if (!d) return process_wavedrom_charts(process_mermaid_charts(html_body));
    if (d->mermaid > 0) log().info("✅ 發現 " + std::to_string(d->mermaid) + " 個 Mermaid 區塊進行轉換。");
    if (d->previews.empty()) {
        log().debug("🔍 未在 HTML 中找到 WaveDrom 區塊");
    } else {
        log().info("✅ 發現 " + std::to_string(d->previews.size()) + " 個 WaveDrom 區塊進行轉換。");
        for (const auto& p : d->previews) log().debug(p);
    }
    return std::move(d->html);
}

}  // namespace velkor::pagewright
