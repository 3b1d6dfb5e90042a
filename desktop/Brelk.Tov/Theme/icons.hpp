#pragma once

// The icon set: 27 monochrome shapes on a 24 x 24 grid (origin top left, y down), plus the
// section chevron, each parsed on its first use and kept. `PathIconPainter` draws one scaled
// uniformly into its box, centred, in its colour. It takes its shape from its engine's icon set
// on the interface thread, once it is complete and whenever its icon changes: its paint() runs on
// the scene graph's render thread, where the engine must not be asked for anything (the set would
// be made there, owned by that thread and never freed).

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QHash>
#include <QObject>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QString>
#include <QStringList>
#include <span>

namespace brelk::desktop::theme {

struct IconEntry {
    QStringView key;
    QStringView path;
};

class IconTable {
  public:
    // The 27 icons in their order, then ChevronIcon.
    static std::span<const IconEntry> entries();
    static const IconEntry* find(QStringView key);
};

// The parsed shapes, each parsed once per set.
class IconCache {
  public:
    // The shape of a key; an empty path for an unknown key or a text that does not parse.
    const QPainterPath& path(const QString& key);

  private:
    QHash<QString, QPainterPath> parsed_;
};

class Icons : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QStringList keys READ keys CONSTANT FINAL)

  public:
    explicit Icons(QObject* parent = nullptr) : QObject(parent) {}
    QStringList keys() const;
    const QPainterPath& path(const QString& key) { return cache_.path(key); }

  private:
    IconCache cache_;
};

class PathIconPainter : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString icon READ icon WRITE setIcon NOTIFY iconChanged FINAL)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged FINAL)

  public:
    explicit PathIconPainter(QQuickItem* parent = nullptr);

    QString icon() const { return icon_; }
    void setIcon(const QString& icon);
    QColor color() const { return color_; }
    void setColor(const QColor& color);

    void paint(QPainter* painter) override;
    // Fills `shape` scaled from the 24 x 24 grid into `box`, centred, keeping its proportions.
    static void draw(QPainter& painter, const QPainterPath& shape, const QRectF& box,
                     const QColor& color);

  signals:
    void iconChanged();
    void colorChanged();

  protected:
    void componentComplete() override;

  private:
    // Takes the icon's shape from the engine's icon set (the interface thread).
    void TakeShape();

    QString icon_;
    QColor color_;
    // Empty until it is complete in an engine, and for no icon or an unknown one.
    QPainterPath shape_;
};

}  // namespace brelk::desktop::theme
