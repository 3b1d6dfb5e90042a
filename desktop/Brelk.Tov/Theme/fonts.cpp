/*
 * Loads the embedded Inter faces into Qt's font database and builds the interface and monospace
 * QFont values, taking the monospace families from the palette table's MonoFont entry.
 */
#include "fonts.hpp"

#include <QFontDatabase>

#include "palette.hpp"

namespace brelk::desktop::theme {

bool Fonts::register_embedded() {
    bool all = true;
    for (const char* face : {"Regular", "Medium", "SemiBold", "Light"}) {
        const QString path = QStringLiteral(":/Fonts/Inter-%1.otf").arg(QLatin1String(face));
        // addApplicationFont() gives -1 on failure. The loop carries on, so one bad face does not
        // keep the later ones from loading.
        if (QFontDatabase::addApplicationFont(path) < 0) all = false;
    }
    return all;
}

QStringList Fonts::monoFamilies() { return PaletteTable::find(u"MonoFont")->families; }

QFont Fonts::interfaceFont(double pixelSize, int weight) {
    QFont font(interfaceFamily());
    font.setPixelSize(qRound(pixelSize));
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

QFont Fonts::monoFont(double pixelSize, int weight) {
    QFont font;
    font.setFamilies(monoFamilies());
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPixelSize(qRound(pixelSize));
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

}  // namespace brelk::desktop::theme
