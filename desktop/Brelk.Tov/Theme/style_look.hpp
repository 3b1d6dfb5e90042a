#pragma once

// The look the style sheet gives one element, as a typed value: one property per style key, so
// that a binding over it compiles ahead of time. A key no matching style sets keeps its default:
// the window's text colour, font and size for text ("foreground", "font", "fontSize",
// "fontWeight"), transparent fills and borders, no padding, margin or border, an unbounded
// height, visible; the `has...` properties tell a colour or font size the sheet set from one it did
// not.
//
//     StyleLook look = StyleLook::from(StyleTable::resolve(u"TextBlock", {"muted"}, {}, u""));
//     look.foreground;   // the muted text brush
//     look.paddingLeft;  // 0: no style sets it
//
// In QML the type is `styleLook`; `StyleSheet.look(...)` and a ControlLook's `style` give one.

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace brelk::desktop::theme {

class StyleLook {
    Q_GADGET
    QML_VALUE_TYPE(styleLook)
    QML_UNCREATABLE("A look comes from the style sheet.")

    // Colours.
    Q_PROPERTY(QColor background MEMBER background FINAL)
    Q_PROPERTY(QColor borderBrush MEMBER borderBrush FINAL)
    Q_PROPERTY(QColor foreground MEMBER foreground FINAL)
    Q_PROPERTY(QColor fill MEMBER fill FINAL)
    Q_PROPERTY(QColor caretColor MEMBER caretColor FINAL)
    Q_PROPERTY(bool hasBackground READ hasBackground FINAL)
    Q_PROPERTY(bool hasBorderBrush READ hasBorderBrush FINAL)
    Q_PROPERTY(bool hasForeground READ hasForeground FINAL)
    Q_PROPERTY(bool hasFill READ hasFill FINAL)
    Q_PROPERTY(bool hasFontSize READ hasFontSize FINAL)
    // Text.
    Q_PROPERTY(QString font MEMBER font FINAL)
    Q_PROPERTY(double fontSize MEMBER fontSize FINAL)
    Q_PROPERTY(double fontWeight MEMBER fontWeight FINAL)
    Q_PROPERTY(bool wrap MEMBER wrap FINAL)
    Q_PROPERTY(QString trimming MEMBER trimming FINAL)
    // Size and place.
    Q_PROPERTY(double minHeight MEMBER minHeight FINAL)
    Q_PROPERTY(double maxHeight MEMBER maxHeight FINAL)
    Q_PROPERTY(double maxDropDownHeight MEMBER maxDropDownHeight FINAL)
    Q_PROPERTY(double width MEMBER width FINAL)
    Q_PROPERTY(bool ownerWidth MEMBER ownerWidth FINAL)
    Q_PROPERTY(double height MEMBER height FINAL)
    Q_PROPERTY(double cornerRadius MEMBER cornerRadius FINAL)
    Q_PROPERTY(double spacing MEMBER spacing FINAL)
    Q_PROPERTY(double rotation MEMBER rotation FINAL)
    Q_PROPERTY(double opacity MEMBER opacity FINAL)
    Q_PROPERTY(bool visible MEMBER visible FINAL)
    Q_PROPERTY(double paddingLeft MEMBER paddingLeft FINAL)
    Q_PROPERTY(double paddingTop MEMBER paddingTop FINAL)
    Q_PROPERTY(double paddingRight MEMBER paddingRight FINAL)
    Q_PROPERTY(double paddingBottom MEMBER paddingBottom FINAL)
    Q_PROPERTY(double marginLeft MEMBER marginLeft FINAL)
    Q_PROPERTY(double marginTop MEMBER marginTop FINAL)
    Q_PROPERTY(double marginRight MEMBER marginRight FINAL)
    Q_PROPERTY(double marginBottom MEMBER marginBottom FINAL)
    Q_PROPERTY(double borderLeft MEMBER borderLeft FINAL)
    Q_PROPERTY(double borderTop MEMBER borderTop FINAL)
    Q_PROPERTY(double borderRight MEMBER borderRight FINAL)
    Q_PROPERTY(double borderBottom MEMBER borderBottom FINAL)
    Q_PROPERTY(QString horizontalAlignment MEMBER horizontalAlignment FINAL)
    Q_PROPERTY(QString horizontalContentAlignment MEMBER horizontalContentAlignment FINAL)
    Q_PROPERTY(QString verticalAlignment MEMBER verticalAlignment FINAL)
    Q_PROPERTY(QString verticalContentAlignment MEMBER verticalContentAlignment FINAL)
    // Scrolling and lists.
    Q_PROPERTY(QString horizontalScrollBar MEMBER horizontalScrollBar FINAL)
    Q_PROPERTY(QString verticalScrollBar MEMBER verticalScrollBar FINAL)
    Q_PROPERTY(bool autoScrollToSelected MEMBER autoScrollToSelected FINAL)
    Q_PROPERTY(bool bringIntoViewOnFocus MEMBER bringIntoViewOnFocus FINAL)
    Q_PROPERTY(QString itemsPanel MEMBER itemsPanel FINAL)
    // Templates, icons, animations and the members a value names ("Path", "KindLabel").
    Q_PROPERTY(QString icon MEMBER icon FINAL)
    Q_PROPERTY(QString animation MEMBER animation FINAL)
    Q_PROPERTY(QString contentTemplate MEMBER contentTemplate FINAL)
    Q_PROPERTY(QString itemTemplate MEMBER itemTemplate FINAL)
    Q_PROPERTY(QString headerTemplate MEMBER headerTemplate FINAL)
    Q_PROPERTY(QString content MEMBER content FINAL)
    Q_PROPERTY(QString tag MEMBER tag FINAL)
    Q_PROPERTY(QString visibleWhen MEMBER visibleWhen FINAL)
    Q_PROPERTY(QString toolTip MEMBER toolTip FINAL)
    Q_PROPERTY(QString accessibleName MEMBER accessibleName FINAL)
    Q_PROPERTY(QString accessibleHelp MEMBER accessibleHelp FINAL)

  public:
    StyleLook();
    // The typed look of a resolved one; the style keys it does not know are left out.
    static StyleLook from(const QVariantMap& values);

    bool hasBackground() const { return has_background; }
    bool hasBorderBrush() const { return has_border_brush; }
    bool hasForeground() const { return has_foreground; }
    bool hasFill() const { return has_fill; }
    bool hasFontSize() const { return has_font_size; }

    QColor background = Qt::transparent;
    QColor borderBrush = Qt::transparent;
    QColor foreground;  // the window's text colour
    QColor fill;        // the window's text colour
    QColor caretColor;  // the window's text colour
    QString font = QStringLiteral("interface");
    double fontSize = 14;
    double fontWeight = 400;
    bool wrap = false;
    QString trimming;
    double minHeight = 0;
    double maxHeight = qInf();
    double maxDropDownHeight = qInf();
    double width = 0;
    bool ownerWidth = false;  // "width": "owner", a popup as wide as the control it drops from
    double height = 0;
    double cornerRadius = 0;
    double spacing = 0;
    double rotation = 0;
    double opacity = 1;
    bool visible = true;
    double paddingLeft = 0;
    double paddingTop = 0;
    double paddingRight = 0;
    double paddingBottom = 0;
    double marginLeft = 0;
    double marginTop = 0;
    double marginRight = 0;
    double marginBottom = 0;
    double borderLeft = 0;
    double borderTop = 0;
    double borderRight = 0;
    double borderBottom = 0;
    QString horizontalAlignment;
    QString horizontalContentAlignment;
    QString verticalAlignment;
    QString verticalContentAlignment;
    QString horizontalScrollBar;
    QString verticalScrollBar;
    bool autoScrollToSelected = true;
    bool bringIntoViewOnFocus = true;
    QString itemsPanel;
    QString icon;
    QString animation;
    QString contentTemplate;
    QString itemTemplate;
    QString headerTemplate;
    QString content;
    QString tag;
    QString visibleWhen;
    QString toolTip;
    QString accessibleName;
    QString accessibleHelp;

  private:
    bool has_background = false;
    bool has_border_brush = false;
    bool has_foreground = false;
    bool has_fill = false;
    bool has_font_size = false;
};

}  // namespace brelk::desktop::theme
