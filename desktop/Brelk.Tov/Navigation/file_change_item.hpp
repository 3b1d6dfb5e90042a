#pragma once

// One changed file as the views show it: its path, line counts, diff lines and kind, for the
// changed-file rows of the session feed and the Git panel. A value read by the views only.
//
//     QVariantList files = FileChangeItem::List(row.changes);   // each a FileChangeItem
//     FileChangeItem{change}.kindLabel();                       // "Modified"

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <span>

#include "brelk/desktop/tov_text_format.hpp"
#include "brelk/tov_contracts/feed_row.hpp"

namespace brelk::desktop {

struct FileChangeItem {
    Q_GADGET
    Q_PROPERTY(QString path READ path CONSTANT FINAL)
    Q_PROPERTY(int added READ added CONSTANT FINAL)
    Q_PROPERTY(int removed READ removed CONSTANT FINAL)
    Q_PROPERTY(QStringList lines READ lines CONSTANT FINAL)
    Q_PROPERTY(bool countsUnavailable READ countsUnavailable CONSTANT FINAL)
    Q_PROPERTY(QVariant kind READ kind CONSTANT FINAL)
    Q_PROPERTY(QString kindLabel READ kindLabel CONSTANT FINAL)

  public:
    tov::FileChange Change;

    QString path() const { return ToQString(Change.path); }
    int added() const noexcept { return Change.added; }
    int removed() const noexcept { return Change.removed; }
    QStringList lines() const;
    bool countsUnavailable() const noexcept { return Change.counts_unavailable; }
    // The kind's number; undefined without a kind.
    QVariant kind() const { return Change.kind ? QVariant(*Change.kind) : QVariant(); }
    // The kind's interface text; empty without a kind or for a number outside the kinds.
    QString kindLabel() const;

    static QVariantList List(std::span<const tov::FileChange> changes);
    friend bool operator==(const FileChangeItem&, const FileChangeItem&) = default;
};

// The files changed by one tool call.
struct CommandChangesItem {
    Q_GADGET
    Q_PROPERTY(QString command READ command CONSTANT FINAL)
    Q_PROPERTY(QVariantList files READ files CONSTANT FINAL)

  public:
    tov::CommandFileChanges Changes;

    QString command() const { return ToQString(Changes.command); }
    QVariantList files() const { return FileChangeItem::List(Changes.files); }

    static QVariantList List(std::span<const tov::CommandFileChanges> commands);
    friend bool operator==(const CommandChangesItem&, const CommandChangesItem&) = default;
};

}  // namespace brelk::desktop

Q_DECLARE_METATYPE(brelk::desktop::FileChangeItem)
Q_DECLARE_METATYPE(brelk::desktop::CommandChangesItem)
