#include "brelk/acp/workspace_diff_excerpt.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "brelk/common/text.hpp"

namespace brelk::acp::workspace_diff_excerpt {

namespace {

// Byte offsets of every character start, plus the end.
std::vector<std::size_t> char_starts(std::string_view text) {
    std::vector<std::size_t> starts;
    starts.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) != 0x80) starts.push_back(i);
    }
    starts.push_back(text.size());
    return starts;
}

struct Chars {
    std::string_view text;
    std::vector<std::size_t> starts;
    explicit Chars(std::string_view t) : text(t), starts(char_starts(t)) {}
    std::size_t size() const { return starts.size() - 1; }
    std::string_view at(std::size_t i) const {
        return text.substr(starts[i], starts[i + 1] - starts[i]);
    }
    bool is_lf(std::size_t i) const { return text[starts[i]] == '\n'; }
    std::string_view slice(std::size_t from, std::size_t to) const {
        return text.substr(starts[from], starts[to] - starts[from]);
    }
};

struct Excerpt {
    std::string old_text;
    std::string new_text;
};

std::optional<Excerpt> excerpt(std::string_view old_text, std::string_view new_text) {
    const Chars a(old_text);
    const Chars b(new_text);
    const std::size_t la = a.size();
    const std::size_t lb = b.size();
    std::size_t p = 0;
    while (p < la && p < lb && a.at(p) == b.at(p)) ++p;

    std::size_t g = 0;
    if (p > 0) {
        int feeds = 0;
        for (std::size_t i = p; i-- > 0;) {
            if (a.is_lf(i) && ++feeds == 4) {
                g = i + 1;
                break;
            }
        }
    }
    std::size_t s = 0;
    while (s < la && s < lb && la - s > p && lb - s > p && a.at(la - 1 - s) == b.at(lb - 1 - s))
        ++s;

    std::size_t f = 0;
    const std::size_t c = la - s;
    if (c < la) {
        int feeds = 0;
        for (std::size_t i = c; i < la; ++i) {
            if (a.is_lf(i) && ++feeds == 4) {
                f = la - (i + 1);
                break;
            }
        }
    }
    if (g == 0 && f == 0) return std::nullopt;
    return Excerpt{std::string(a.slice(g, la - f)), std::string(b.slice(g, lb - f))};
}

}  // namespace

std::uint64_t utf16_length(std::string_view text) { return common::text::utf16_length(text); }

std::uint64_t preview_cost(const WorkspaceFileChange& change) {
    std::uint64_t cost = 0;
    if (change.before && change.before->text) cost += utf16_length(*change.before->text);
    if (change.after && change.after->text) cost += utf16_length(*change.after->text);
    return cost;
}

nlohmann::json diff_items(const std::vector<WorkspaceFileChange>& changes, std::uint64_t& budget) {
    const std::uint64_t initial = budget;
    const std::size_t n = std::min(changes.size(), max_items);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < n; ++i) total += preview_cost(changes[i]);

    auto items = nlohmann::json::array();
    for (std::size_t i = 0; i < n; ++i) {
        const auto& change = changes[i];
        nlohmann::json item = {{"type", "diff"}, {"path", change.path}};
        const bool missing_text =
            (change.before && !change.before->text) || (change.after && !change.after->text);
        if (missing_text) {
            item["previewOmitted"] = true;
            items.push_back(std::move(item));
            continue;
        }
        if (total > initial && change.before && change.after) {
            if (auto ex = excerpt(*change.before->text, *change.after->text)) {
                const std::uint64_t cost = utf16_length(ex->old_text) + utf16_length(ex->new_text);
                if (cost <= budget) {
                    budget -= cost;
                    item["previewOmitted"] = true;
                    item["oldExcerpt"] = std::move(ex->old_text);
                    item["newExcerpt"] = std::move(ex->new_text);
                    items.push_back(std::move(item));
                    continue;
                }
            }
        }
        const std::uint64_t cost = preview_cost(change);
        if (budget >= cost) {
            budget -= cost;
            item["oldText"] =
                change.before ? nlohmann::json(*change.before->text) : nlohmann::json(nullptr);
            item["newText"] =
                change.after ? nlohmann::json(*change.after->text) : nlohmann::json(nullptr);
        } else {
            item["previewOmitted"] = true;
        }
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace brelk::acp::workspace_diff_excerpt
