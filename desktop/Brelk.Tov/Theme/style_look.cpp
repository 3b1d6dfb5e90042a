/*
 * Turns a resolved style map into a StyleLook by matching each key with a property name in Qt's
 * meta-object, over defaults that the constructor completes with the palette's text colour.
 */
#include "style_look.hpp"

#include <QMetaProperty>

#include "palette.hpp"

namespace brelk::desktop::theme {

StyleLook::StyleLook() {
    const QColor text = PaletteTable::colour(QStringLiteral("BrelkTextBrush"));
    foreground = text;
    fill = text;
    caretColor = text;
}

StyleLook StyleLook::from(const QVariantMap& values) {
    StyleLook look;
    const QMetaObject& meta = staticMetaObject;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QString& key = it.key();
        // The text "owner" is no number for the double `width`, so it becomes a flag.
        if (key == u"width" && it.value().typeId() == QMetaType::QString) {
            look.ownerWidth = it.value().toString() == u"owner";
            continue;
        }
        const int index = meta.indexOfProperty(key.toLatin1().constData());
        if (index < 0) continue;
        const QMetaProperty property = meta.property(index);
        if (!property.isWritable()) continue;
        property.writeOnGadget(&look, it.value());
    }
    // Presence of the key decides, so a colour equal to the default still counts as set.
    look.has_background = values.contains(QStringLiteral("background"));
    look.has_border_brush = values.contains(QStringLiteral("borderBrush"));
    look.has_foreground = values.contains(QStringLiteral("foreground"));
    look.has_fill = values.contains(QStringLiteral("fill"));
    look.has_font_size = values.contains(QStringLiteral("fontSize"));
    return look;
}

}  // namespace brelk::desktop::theme
