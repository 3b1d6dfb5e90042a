/*
 * Three layers of state make up the list: the commands last read, the rows filtered out of them,
 * and the one row selected. A draft enters through Follow, which starts a read only on the step
 * into a bare slash command. Drafts, the browse button, closing and a read's answer all end in
 * Show, which rebuilds rows and selection from the stored state and tells the view only about a
 * change. Set the flags and the typed text before calling Show, since it takes no arguments and
 * reads them all.
 */
#include "slash_command_list.hpp"

#include <QPointer>
#include <QVariantMap>
#include <algorithm>

#include "brelk/desktop/tov_text_format.hpp"
#include "record_items.hpp"

namespace brelk::desktop {
namespace {

QString NameOf(const tov::SlashCommand& command) { return QString::fromStdString(command.name); }

bool HasWhiteSpace(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

}  // namespace

SlashCommandList::SlashCommandList(ReadAction read, QObject* parent)
    : QObject(parent), read_(std::move(read)) {
    // The index is derived from both the rows and the selection, so either change has to announce
    // it. When Show changes both, listeners hear it twice.
    connect(this, &SlashCommandList::itemsChanged, this, &SlashCommandList::selectedIndexChanged);
    connect(this, &SlashCommandList::selectedChanged, this,
            &SlashCommandList::selectedIndexChanged);
}

int SlashCommandList::selectedIndex() const {
    if (!selected_) return -1;
    const auto found = std::ranges::find_if(
        items_, [&](const tov::SlashCommand& item) { return item.name == selected_->name; });
    return found == items_.end() ? -1 : static_cast<int>(found - items_.begin());
}

void SlashCommandList::SetSelected(const tov::SlashCommand& command) {
    // The whole command is compared here, not just its name, so one whose other fields differ from
    // the listed row is ignored.
    if (std::ranges::find(items_, command) == items_.end() || selected_ == command) return;
    selected_ = command;
    emit selectedChanged();
}

bool SlashCommandList::selectedIsTyped() const {
    return !browse_ && selected_ && typed_ && NameOf(*selected_) == *typed_;
}

void SlashCommandList::Follow(const QString& draft) {
    std::optional<QString> typed;
    // The slash is cut off, so "/" alone gives an empty but present text that matches every
    // command, while "/re x" gives none.
    if (draft.startsWith(u'/') && !HasWhiteSpace(draft)) typed = draft.mid(1);
    // Must be worked out before typed_ is replaced: going from "" to "/" reads, going from "/r" to
    // "/re" does not.
    const bool read_due = typed && !typed_;
    typed_ = std::move(typed);
    browse_ = false;
    // A closed list stays closed while the same word is typed on, and may open again once the
    // draft stops being a bare command.
    if (!typed_) dismissed_ = false;
    Show();
    if (read_due) ReadAsync();
}

void SlashCommandList::Show() {
    const std::optional<QString> prefix = browse_ ? std::optional<QString>(QString()) : typed_;
    std::vector<tov::SlashCommand> items;
    if (!dismissed_ && prefix) {
        for (const tov::SlashCommand& command : known_) {
            if (NameOf(command).startsWith(*prefix, Qt::CaseInsensitive)) items.push_back(command);
        }
    }
    std::optional<tov::SlashCommand> selection;
    // An exactly typed name wins over the earlier selection, which wins over the first row.
    if (typed_) {
        const auto exact =
            std::ranges::find_if(items, [&](const auto& c) { return NameOf(c) == *typed_; });
        if (exact != items.end()) selection = *exact;
    }
    if (!selection && selected_ && std::ranges::find(items, *selected_) != items.end())
        selection = selected_;
    if (!selection && !items.empty()) selection = items.front();
    if (items == items_ && selection == selected_) return;

    // isOpen looks at items_, so the old answer has to be taken before the rows are replaced.
    const bool was_open = isOpen();
    selected_ = std::move(selection);
    const bool items_differ = items != items_;
    if (items_differ) {
        items_ = std::move(items);
        emit itemsChanged();
    }
    emit selectedChanged();
    if (was_open != isOpen()) emit isOpenChanged();
}

void SlashCommandList::Close() {
    dismissed_ = true;
    Show();
}

void SlashCommandList::toggleBrowse() {
    if (!items_.empty()) {
        Close();
        return;
    }
    // Show lists nothing while dismissed_ is set, even in browse mode.
    dismissed_ = false;
    browse_ = true;
    Show();
    ReadAsync();
}

void SlashCommandList::move(int rows) {
    if (items_.empty()) return;
    const int n = static_cast<int>(items_.size());
    int i = -1;
    if (selected_) {
        const auto found = std::ranges::find(items_, *selected_);
        if (found != items_.end()) i = static_cast<int>(found - items_.begin());
    }
    // The second modulo keeps a step up from going negative: with 3 rows, from row 0 by -1, (-1 %
    // 3 + 3) % 3 is 2. Without a selection i is -1, so a step of 1 lands on row 0.
    const int next = ((i + rows) % n + n) % n;
    selected_ = items_[static_cast<std::size_t>(next)];
    emit selectedChanged();
}

std::optional<QString> SlashCommandList::Completion(const QString& draft,
                                                    const tov::SlashCommand* command) const {
    const tov::SlashCommand* chosen = command ? command : (selected_ ? &*selected_ : nullptr);
    if (!chosen) return std::nullopt;
    const QString name = NameOf(*chosen);
    // When the typed text is a prefix of the name, the name replaces the whole draft. Otherwise
    // the draft is kept behind it.
    const QString suffix = typed_ && name.startsWith(*typed_, Qt::CaseInsensitive)
                               ? QStringLiteral(" ")
                               : CompletionSuffix(draft);
    return QStringLiteral("/") + name + suffix;
}

QString SlashCommandList::CompletionSuffix(const QString& draft) const {
    // A known command at the front is swapped and its arguments stay: "/old a b" leaves " a b". An
    // unknown word counts as plain text, so "/foo a" is kept whole after a space.
    if (draft.startsWith(u'/')) {
        qsizetype end = 1;
        while (end < draft.size() && !draft.at(end).isSpace()) ++end;
        const QString word = draft.mid(1, end - 1);
        if (std::ranges::any_of(known_, [&](const auto& c) { return NameOf(c) == word; }))
            return end < draft.size() ? draft.mid(end) : QStringLiteral(" ");
    }
    return QStringLiteral(" ") + draft;
}

void SlashCommandList::ReadAsync() {
    if (!read_) return;
    const int generation = ++read_generation_;
    read_([self = QPointer<SlashCommandList>(this), generation](Result<tov::CommandReply> reply) {
        // The list may be gone by the time the answer comes, or a later read may have raised the
        // counter; both drop the answer.
        if (!self || generation != self->read_generation_) return;
        // A failed answer leaves the commands known so far in place.
        if (!reply || !reply->slash_commands) return;
        self->known_ = std::move(*reply->slash_commands);
        self->Show();
    });
}

QVariantList SlashCommandList::itemsValue() const {
    QVariantList items;
    for (const tov::SlashCommand& command : items_)
        items << QVariant::fromValue(SlashCommandItem{command});
    return items;
}

QVariant SlashCommandList::selectedValue() const {
    return selected_ ? QVariant::fromValue(SlashCommandItem{*selected_}) : QVariant();
}

void SlashCommandList::setSelectedValue(const QVariant& value) {
    const QString name = value.metaType() == QMetaType::fromType<SlashCommandItem>()
                             ? value.value<SlashCommandItem>().name()
                             : value.toMap().value(QStringLiteral("name")).toString();
    const auto found =
        std::ranges::find_if(items_, [&](const auto& c) { return NameOf(c) == name; });
    if (found != items_.end()) SetSelected(*found);
}

}  // namespace brelk::desktop
