#pragma once

// The conflicted paths of a worktree as the panel shows them: the banner's small preview
// (placed from the texts' widths in the font they are drawn with) and the drawer that lists
// them all by folder under a filter.
//
//     ConflictPreviewLayout { paths: card.conflictPaths; availableWidth: width; font: ... }
//     ConflictDrawerModel { card: model.selectedWorktree }; drawer.open(); drawer.filter = "src"

#include <QtQml/qqmlregistration.h>

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include "conflict_file_rows.hpp"

namespace brelk::desktop {

// A grouped row of the preview with its cell: plain stores.
struct ConflictPreviewRow {
    Q_GADGET
    QML_VALUE_TYPE(conflictPreviewRow)
    QML_UNCREATABLE("The conflict preview places its rows.")
    Q_PROPERTY(QString text MEMBER Text FINAL)
    Q_PROPERTY(QString fullPath MEMBER FullPath FINAL)
    Q_PROPERTY(bool isFolder MEMBER IsFolder FINAL)
    Q_PROPERTY(double x MEMBER X FINAL)
    Q_PROPERTY(double y MEMBER Y FINAL)
    Q_PROPERTY(double width MEMBER Width FINAL)
    Q_PROPERTY(double height MEMBER Height FINAL)

  public:
    QString Text;
    QString FullPath;
    bool IsFolder = false;
    double X = 0;
    double Y = 0;
    double Width = 0;
    double Height = 0;

    friend bool operator==(const ConflictPreviewRow&, const ConflictPreviewRow&) = default;
};

class ConflictPreviewLayout : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QStringList paths READ paths WRITE setPaths NOTIFY placementChanged FINAL)
    Q_PROPERTY(double availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY
                   placementChanged FINAL)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY placementChanged FINAL)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY placementChanged FINAL)
    Q_PROPERTY(bool needsDrawer READ needsDrawer NOTIFY placementChanged FINAL)
    Q_PROPERTY(double contentWidth READ contentWidth NOTIFY placementChanged FINAL)
    Q_PROPERTY(double contentHeight READ contentHeight NOTIFY placementChanged FINAL)

  public:
    using QObject::QObject;

    const QStringList& paths() const noexcept { return paths_; }
    void setPaths(const QStringList& paths);
    double availableWidth() const noexcept { return available_width_; }
    void setAvailableWidth(double width);
    const QFont& font() const noexcept { return font_; }
    void setFont(const QFont& font);
    const QVariantList& rows() const noexcept { return rows_; }
    bool needsDrawer() const noexcept { return placement_.NeedsDrawer; }
    double contentWidth() const noexcept { return placement_.Desired().Width; }
    double contentHeight() const noexcept { return placement_.Desired().Height; }

  signals:
    void placementChanged();

  private:
    void Place();

    QStringList paths_;
    double available_width_ = 0;
    QFont font_;
    QVariantList rows_;
    ConflictPreviewPlacement placement_;
};

// The drawer over the worktree detail: closed, or open on one worktree's conflicts. It follows
// the selected card: a new card of the same worktree that still has conflicts refreshes it,
// anything else closes it.
class ConflictDrawerModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* card READ card WRITE setCard NOTIFY cardChanged FINAL)
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged FINAL)
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY isOpenChanged FINAL)
    Q_PROPERTY(QString title READ title NOTIFY cardChanged FINAL)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged FINAL)
    Q_PROPERTY(bool showEmptyResults READ showEmptyResults NOTIFY rowsChanged FINAL)

  public:
    using QObject::QObject;

    QObject* card() const { return card_; }
    void setCard(QObject* card);
    const QString& filter() const noexcept { return filter_; }
    void setFilter(const QString& filter);
    bool isOpen() const noexcept { return is_open_; }
    QString title() const;
    const QVariantList& rows() const noexcept { return rows_; }
    bool showEmptyResults() const noexcept { return is_open_ && rows_.isEmpty(); }

    // Shows the card's conflicts; nothing when it has none. An open drawer refreshes.
    Q_INVOKABLE void open();
    // Hides the drawer and forgets its worktree, filter and rows.
    Q_INVOKABLE void close();

  signals:
    void cardChanged();
    void filterChanged();
    void isOpenChanged();
    void rowsChanged();

  private:
    QStringList CardPaths() const;
    QString CardWorktree() const;
    void Refresh();

    QPointer<QObject> card_;
    QString filter_;
    bool is_open_ = false;
    QString open_worktree_;
    QVariantList rows_;
};

}  // namespace brelk::desktop
