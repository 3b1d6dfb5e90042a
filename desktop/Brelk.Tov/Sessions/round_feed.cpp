#include "round_feed.hpp"

#include <algorithm>

#include "brelk/desktop/tov_text_format.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "diff_line_totals.hpp"
#include "feed_row_view_model.hpp"

namespace brelk::desktop {
namespace {

QVariantList ObjectList(const auto& objects) {
    QVariantList list;
    list.reserve(static_cast<qsizetype>(objects.size()));
    for (QObject* object : objects) list.push_back(QVariant::fromValue(object));
    return list;
}

bool HoldsItem(const FeedRowViewModel* row) {
    return row->isTool() || row->isPermission() || row->isThinking();
}

}  // namespace

RoundChangesHeader RoundChangesViewModel::CreateHeader(const tov::RoundFileChanges& changes) {
    RoundChangesHeader header;
    header.Prefix = TovText::Format(tov_keys::RoundChangesFileCount,
                                    static_cast<std::int64_t>(changes.net.size())) +
                    QStringLiteral(" · ");
    const DiffLineTotals totals = DiffLineTotals::From(changes.net);
    if (totals.CountedFiles > 0 || (changes.net.empty() && !changes.incomplete)) {
        header.Additions = QStringLiteral("+") + QString::number(totals.Added);
        header.Removals = QStringLiteral(" \u2212") + QString::number(totals.Removed);
        if (std::size_t(totals.CountedFiles) < changes.net.size())
            header.Suffix = TovText::Text(tov_keys::RoundChangesPartialLines);
    } else {
        header.Prefix += TovText::Text(tov_keys::RoundChangesUnknownLines);
    }
    return header;
}

QVariantList RoundCalls::itemsValue() const { return ObjectList(items_); }
QString RoundCalls::accessibleName() const { return TovText::Text(tov_keys::IntermediateCalls); }

QVariantList RoundThoughts::rowsValue() const { return ObjectList(rows_); }
QString RoundThoughts::accessibleName() const { return TovText::Text(tov_keys::Thinking); }

bool RoundThoughts::Covers(std::span<FeedRowViewModel* const> rows) const {
    if (rows.size() < rows_.size()) return false;
    return std::equal(rows_.begin(), rows_.end(), rows.begin());
}

void RoundThoughts::Extend(std::span<FeedRowViewModel* const> rows) {
    if (rows.size() == rows_.size()) return;
    rows_.assign(rows.begin(), rows.end());
    emit rowsChanged();
}

std::vector<QObject*> RoundFeed::Group(std::span<FeedRowViewModel* const> rows,
                                       std::span<QObject* const> previous, QObject* owner) {
    CallsIndex calls;
    ThoughtsIndex thoughts;
    for (QObject* item : previous) {
        if (auto* c = qobject_cast<RoundCalls*>(item); c && !c->Rows().empty())
            calls.emplace(c->Rows().front()->Index(), c);
        else if (auto* t = qobject_cast<RoundThoughts*>(item); t && !t->Rows().empty())
            thoughts.emplace(t->Rows().front()->Index(), t);
    }
    std::vector<QObject*> items;
    items.reserve(rows.size());
    const auto append = [&](std::vector<QObject*> more) {
        items.insert(items.end(), more.begin(), more.end());
    };
    std::size_t s = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        FeedRowViewModel* row = rows[i];
        const std::string& kind = row->Kind();
        if (kind == tov::row_kind::end) {
            append(Round(rows.subspan(s, i - s), true, calls, thoughts, owner));
            if (!row->successfulEnd()) items.push_back(row);
            s = i + 1;
        } else if (kind == tov::row_kind::user || kind == tov::row_kind::model ||
                   kind == tov::row_kind::effort) {
            append(Round(rows.subspan(s, i - s), false, calls, thoughts, owner));
            items.push_back(row);
            s = i + 1;
        }
    }
    append(Round(rows.subspan(s), false, calls, thoughts, owner));
    return items;
}

std::vector<QObject*> RoundFeed::Round(std::span<FeedRowViewModel* const> rows, bool finished,
                                       const CallsIndex& calls, const ThoughtsIndex& thoughts,
                                       QObject* owner) {
    if (rows.empty()) return {};
    if (!finished) return Present(rows, thoughts, owner);
    const auto last = std::find_if(rows.rbegin(), rows.rend(), HoldsItem);
    if (last == rows.rend()) return Present(rows, thoughts, owner);
    const std::size_t head_size = rows.size() - std::size_t(last - rows.rbegin());
    const std::span<FeedRowViewModel* const> head = rows.first(head_size);

    RoundCalls* folded = nullptr;
    if (auto it = calls.find(head.front()->Index()); it != calls.end() &&
                                                     it->second->Rows().size() == head.size() &&
                                                     std::ranges::equal(it->second->Rows(), head))
        folded = it->second;
    if (!folded) {
        folded = new RoundCalls(std::vector<FeedRowViewModel*>(head.begin(), head.end()),
                                Present(head, thoughts, owner), owner);
    }
    std::vector<QObject*> items{folded};
    std::vector<QObject*> rest = Present(rows.subspan(head_size), thoughts, owner);
    items.insert(items.end(), rest.begin(), rest.end());
    return items;
}

std::vector<QObject*> RoundFeed::Present(std::span<FeedRowViewModel* const> rows,
                                         const ThoughtsIndex& thoughts, QObject* owner) {
    std::vector<FeedRowViewModel*> thinking;
    for (FeedRowViewModel* row : rows) {
        if (row->isThinking()) thinking.push_back(row);
    }
    std::vector<QObject*> items;
    items.reserve(rows.size());
    if (thinking.empty()) {
        items.assign(rows.begin(), rows.end());
        return items;
    }
    RoundThoughts* merged = nullptr;
    if (auto it = thoughts.find(thinking.front()->Index());
        it != thoughts.end() && it->second->Covers(thinking)) {
        merged = it->second;
        merged->Extend(thinking);
    } else {
        merged = new RoundThoughts(thinking, owner);
    }
    for (FeedRowViewModel* row : rows) {
        if (row == thinking.front())
            items.push_back(merged);
        else if (!row->isThinking())
            items.push_back(row);
    }
    return items;
}

}  // namespace brelk::desktop
