/*
 * Turns contract records into values the views can read. Each List wraps copies of its records in
 * QVariants, in the same order, so the views don't depend on the lifetime of the source span; text
 * is converted to QString when a property is read.
 */
#include "file_change_item.hpp"

namespace brelk::desktop {

QStringList FileChangeItem::lines() const {
    QStringList out;
    out.reserve(static_cast<qsizetype>(Change.lines.size()));
    for (const std::string& line : Change.lines) out.push_back(ToQString(line));
    return out;
}

QString FileChangeItem::kindLabel() const {
    // Label gives nothing for an absent or unknown kind, which becomes an empty string here.
    const auto label = tov::FileChangeKindText::Label(Change.kind);
    return label ? ToQString(*label) : QString();
}

QVariantList FileChangeItem::List(std::span<const tov::FileChange> changes) {
    QVariantList list;
    list.reserve(static_cast<qsizetype>(changes.size()));
    for (const tov::FileChange& change : changes)
        list.push_back(QVariant::fromValue(FileChangeItem{change}));
    return list;
}

QVariantList CommandChangesItem::List(std::span<const tov::CommandFileChanges> commands) {
    QVariantList list;
    list.reserve(static_cast<qsizetype>(commands.size()));
    for (const tov::CommandFileChanges& command : commands)
        list.push_back(QVariant::fromValue(CommandChangesItem{command}));
    return list;
}

}  // namespace brelk::desktop
