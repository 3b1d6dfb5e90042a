#pragma once

// The palette: the 59 colours, brushes, aliases, sizes and font families every view shares, in
// the order they are filled. The desktop has one dark look; nothing here changes at run time.
//
//     PaletteTable::resolve("MenuFlyoutItemBackgroundPressed")   // the ActiveBrush entry itself
//     BrelkPalette (QML singleton; QtQuick has a type Palette of its own):
//         BrelkPalette.brush("HoverBrush"), BrelkPalette.background, BrelkPalette.text ...

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <span>

namespace brelk::desktop::theme {

enum class PaletteKind { Colour, Brush, Alias, Number, FontFamily };

struct PaletteEntry {
    QString key;
    PaletteKind kind;
    QRgb argb = 0;           // colours and brushes
    double opacity = 1.0;    // brushes
    bool immutable = false;  // the scroll bar brushes
    QString source;          // the colour key a brush takes its colour from, or an alias's target
    double number = 0;       // numbers
    QStringList families;    // font families, in the order text rendering tries them
};

class PaletteTable {
  public:
    // Every entry, in fill order.
    static std::span<const PaletteEntry> entries();
    // The entry of a key, or nothing.
    static const PaletteEntry* find(QStringView key);
    // The entry a key stands for, following an alias to its target; nothing for an unknown key.
    static const PaletteEntry* resolve(QStringView key);
    // The colour a brush or colour key paints with, its opacity folded into the alpha;
    // transparent for an unknown key.
    static QColor colour(QStringView key);
};

class Palette : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(BrelkPalette)
    QML_SINGLETON
    Q_PROPERTY(QColor background READ background CONSTANT FINAL)
    Q_PROPERTY(QColor surface READ surface CONSTANT FINAL)
    Q_PROPERTY(QColor surfaceRaised READ surfaceRaised CONSTANT FINAL)
    Q_PROPERTY(QColor border READ border CONSTANT FINAL)
    Q_PROPERTY(QColor fieldBorder READ fieldBorder CONSTANT FINAL)
    Q_PROPERTY(QColor accent READ accent CONSTANT FINAL)
    Q_PROPERTY(QColor text READ text CONSTANT FINAL)
    Q_PROPERTY(QColor secondaryText READ secondaryText CONSTANT FINAL)
    Q_PROPERTY(QColor mutedText READ mutedText CONSTANT FINAL)
    Q_PROPERTY(QColor link READ link CONSTANT FINAL)
    Q_PROPERTY(QColor hover READ hover CONSTANT FINAL)
    Q_PROPERTY(QColor active READ active CONSTANT FINAL)
    Q_PROPERTY(QColor question READ question CONSTANT FINAL)
    Q_PROPERTY(QColor error READ error CONSTANT FINAL)
    Q_PROPERTY(QColor running READ running CONSTANT FINAL)
    Q_PROPERTY(double scrollBarSize READ scrollBarSize CONSTANT FINAL)
    Q_PROPERTY(QStringList colourKeys READ colourKeys CONSTANT FINAL)

  public:
    explicit Palette(QObject* parent = nullptr) : QObject(parent) {}

    Q_INVOKABLE QColor brush(const QString& key) const { return PaletteTable::colour(key); }

    QColor background() const { return PaletteTable::colour(u"BrelkBackgroundBrush"); }
    QColor surface() const { return PaletteTable::colour(u"BrelkSurfaceBrush"); }
    QColor surfaceRaised() const { return PaletteTable::colour(u"BrelkSurfaceRaisedBrush"); }
    QColor border() const { return PaletteTable::colour(u"BrelkBorderBrush"); }
    QColor fieldBorder() const { return PaletteTable::colour(u"FieldBorderBrush"); }
    QColor accent() const { return PaletteTable::colour(u"BrelkAccentBrush"); }
    QColor text() const { return PaletteTable::colour(u"BrelkTextBrush"); }
    QColor secondaryText() const { return PaletteTable::colour(u"BrelkSecondaryTextBrush"); }
    QColor mutedText() const { return PaletteTable::colour(u"BrelkMutedTextBrush"); }
    QColor link() const { return PaletteTable::colour(u"BrelkLinkBrush"); }
    QColor hover() const { return PaletteTable::colour(u"HoverBrush"); }
    QColor active() const { return PaletteTable::colour(u"ActiveBrush"); }
    QColor question() const { return PaletteTable::colour(u"QuestionBrush"); }
    QColor error() const { return PaletteTable::colour(u"ErrorBrush"); }
    QColor running() const { return PaletteTable::colour(u"BrelkIncomingConnectionBrush"); }
    double scrollBarSize() const;
    // The keys of the colours, brushes and aliases, in fill order.
    QStringList colourKeys() const;
};

}  // namespace brelk::desktop::theme
