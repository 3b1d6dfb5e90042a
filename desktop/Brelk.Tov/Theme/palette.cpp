/*
 * Builds a single table of named colours, brushes, aliases, a number and font families, and
 * answers lookups by key. Brushes that name a colour key get its value copied in while the table
 * is filled, whereas aliases stay names and are followed at lookup. The table is built on first
 * use and not changed afterwards, so the pointers and spans handed out stay valid. The QML object
 * keeps no colours of its own and reads the same table.
 */
#include "palette.hpp"

#include <algorithm>
#include <array>

namespace brelk::desktop::theme {

namespace {

// The alpha byte is forced to FF so that the table can use plain RGB numbers: 0x080A10 is stored
// as 0xFF080A10.
PaletteEntry colour(const char* key, QRgb rgb) {
    return {QString::fromLatin1(key), PaletteKind::Colour, 0xFF000000u | rgb};
}
// A brush that takes the colour of a colour key, read once when the table is filled.
PaletteEntry brush_of(const char* key, const char* colour_key, double opacity = 1.0) {
    // The colour stays 0 here until the loop at the end of fill() copies it from the named key.
    // The opacity is kept apart and applied only in PaletteTable::colour().
    PaletteEntry e{QString::fromLatin1(key), PaletteKind::Brush, 0, opacity};
    e.source = QString::fromLatin1(colour_key);
    return e;
}
PaletteEntry brush(const char* key, QRgb rgb) {
    return {QString::fromLatin1(key), PaletteKind::Brush, 0xFF000000u | rgb};
}
// A scroll bar brush: fixed, and transparent white where it hides a part.
PaletteEntry fixed(const char* key, QRgb argb) {
    // Unlike brush(), this takes the alpha from the caller's number, so 0xFF3A4357 is opaque and
    // the alpha byte must always be written out.
    PaletteEntry e{QString::fromLatin1(key), PaletteKind::Brush, argb};
    e.immutable = true;
    return e;
}
PaletteEntry alias(const char* key, const char* target) {
    // An alias carries no colour itself; its argb stays 0, and readers must go through resolve()
    // to get the target's.
    PaletteEntry e{QString::fromLatin1(key), PaletteKind::Alias};
    e.source = QString::fromLatin1(target);
    return e;
}

std::vector<PaletteEntry> fill() {
    PaletteEntry scroll_size{QStringLiteral("ScrollBarSize"), PaletteKind::Number};
    scroll_size.number = 7.0;
    PaletteEntry interface_font{QStringLiteral("InterfaceFont"), PaletteKind::FontFamily};
    interface_font.families = {QStringLiteral("Inter")};
    PaletteEntry mono_font{QStringLiteral("MonoFont"), PaletteKind::FontFamily};
    mono_font.families = {QStringLiteral("Cascadia Mono"), QStringLiteral("Consolas"),
                          QStringLiteral("Menlo"), QStringLiteral("DejaVu Sans Mono"),
                          QStringLiteral("monospace")};
    // The order is visible outside through entries() and colourKeys(). It does not matter for
    // brushes and their colour keys, since the loop below searches the whole list for each brush.
    std::vector<PaletteEntry> entries{
        colour("BrelkBackgroundColor", 0x080A10),
        colour("BrelkSurfaceColor", 0x0D1018),
        colour("BrelkSurfaceRaisedColor", 0x131824),
        colour("BrelkUserCardColor", 0x17213C),
        colour("BrelkUserCardBorderColor", 0x2B3A5F),
        colour("BrelkBorderColor", 0x242B3A),
        colour("BrelkAccentColor", 0x4263FF),
        colour("BrelkTextColor", 0xE6E9F2),
        colour("BrelkMutedTextColor", 0x7E879B),
        colour("SystemAccentColor", 0x4263FF),
        colour("SystemAccentColorLight1", 0x5572FF),
        colour("SystemAccentColorLight2", 0x728AFF),
        colour("SystemAccentColorLight3", 0x96A6FF),
        colour("SystemAccentColorDark1", 0x3553E8),
        colour("SystemAccentColorDark2", 0x2945CD),
        colour("SystemAccentColorDark3", 0x2038AD),
        brush_of("BrelkBackgroundBrush", "BrelkBackgroundColor"),
        brush_of("BrelkSurfaceBrush", "BrelkSurfaceColor"),
        brush_of("BrelkSurfaceRaisedBrush", "BrelkSurfaceRaisedColor"),
        brush_of("BrelkUserCardBrush", "BrelkUserCardColor"),
        brush_of("BrelkUserCardBorderBrush", "BrelkUserCardBorderColor"),
        brush("BrelkUsageBadgeBrush", 0x242D3E),
        brush("BrelkUsageBadgeHoverBrush", 0x2C374B),
        brush("BrelkUsageBadgeBorderBrush", 0x566783),
        brush_of("BrelkBorderBrush", "BrelkBorderColor"),
        brush_of("BrelkAccentBrush", "BrelkAccentColor"),
        brush_of("BrelkLinkBrush", "SystemAccentColorLight3"),
        brush("BrelkIncomingConnectionBrush", 0x2DD4BF),
        brush("BrelkOutgoingConnectionBrush", 0xFB923C),
        brush_of("BrelkTextBrush", "BrelkTextColor"),
        brush_of("BrelkSecondaryTextBrush", "BrelkTextColor", 0.74),
        brush_of("BrelkMutedTextBrush", "BrelkMutedTextColor"),
        scroll_size,
        fixed("ScrollBarBackground", 0x00FFFFFF),
        fixed("ScrollBarBorderBrush", 0x00FFFFFF),
        fixed("ScrollBarTrackFill", 0x00FFFFFF),
        fixed("ScrollBarTrackStroke", 0x00FFFFFF),
        fixed("ScrollBarPanningThumbBackground", 0xFF3A4357),
        fixed("ScrollBarThumbFillPointerOver", 0xFF56617A),
        fixed("ScrollBarThumbFillPressed", 0xFF4263FF),
        fixed("ScrollBarButtonBackground", 0x00FFFFFF),
        fixed("ScrollBarButtonBorderBrush", 0x00FFFFFF),
        fixed("ScrollBarButtonArrowForeground", 0x00FFFFFF),
        brush("QuestionBrush", 0xF5BB40),
        brush("ErrorBrush", 0xFF777D),
        brush("DiffAdditionBrush", 0x70D99A),
        brush("HoverBrush", 0x1A2130),
        brush("ActiveBrush", 0x1C284D),
        alias("MenuFlyoutItemForegroundDisabled", "BrelkMutedTextBrush"),
        alias("MenuFlyoutItemForegroundPointerOver", "BrelkTextBrush"),
        alias("MenuFlyoutItemForegroundPressed", "BrelkTextBrush"),
        alias("MenuFlyoutItemBackgroundPointerOver", "HoverBrush"),
        alias("MenuFlyoutItemBackgroundPressed", "ActiveBrush"),
        brush("FieldBorderBrush", 0x47536A),
        interface_font,
        brush("FlowKeyBrush", 0x96B4FF),
        brush("FlowValueBrush", 0xA8D6A0),
        brush("FlowIndicatorBrush", 0xE7B788),
        mono_font,
    };
    // A brush reads its colour key once, as it is filled.
    for (auto& entry : entries) {
        // The kind test keeps aliases out, as they use the same source field for their target.
        // Brushes with a literal colour have an empty source and keep their own value.
        if (entry.kind != PaletteKind::Brush || entry.source.isEmpty()) continue;
        for (const auto& source : entries) {
            // Only the colour is copied, so the brush keeps its own opacity. BrelkLinkBrush, for
            // example, takes 0xFF96A6FF from SystemAccentColorLight3. The source should be a
            // colour key, because another brush might not be filled yet, and a name that matches
            // nothing leaves the brush fully transparent.
            if (source.key == entry.source) entry.argb = source.argb;
        }
    }
    return entries;
}

const std::vector<PaletteEntry>& table() {
    // A local static is built on the first call, exactly once even if threads race for it, and is
    // ready for callers that run during static initialisation.
    static const std::vector<PaletteEntry> entries = fill();
    return entries;
}

}  // namespace

std::span<const PaletteEntry> PaletteTable::entries() { return table(); }

// A linear search with an exact match. If a key were entered twice, the first entry would win, and
// an alias is returned as itself.
const PaletteEntry* PaletteTable::find(QStringView key) {
    const auto& all = table();
    auto it =
        std::find_if(all.begin(), all.end(), [&](const PaletteEntry& e) { return e.key == key; });
    return it == all.end() ? nullptr : &*it;
}

const PaletteEntry* PaletteTable::resolve(QStringView key) {
    const PaletteEntry* entry = find(key);
    // Just one step is followed, so an alias must point at a real entry: an alias to an alias
    // would come back as an alias, which colour() shows as transparent. A target that is not in
    // the table gives null.
    if (entry && entry->kind == PaletteKind::Alias) return find(entry->source);
    return entry;
}

QColor PaletteTable::colour(QStringView key) {
    const PaletteEntry* entry = resolve(key);
    // Numbers and font families end here too, since they have no colour to give.
    if (!entry || (entry->kind != PaletteKind::Colour && entry->kind != PaletteKind::Brush))
        return QColor(Qt::transparent);
    QColor c = QColor::fromRgba(entry->argb);
    // BrelkSecondaryTextBrush has an opaque source and opacity 0.74, so its alpha becomes about
    // 189 of 255. A brush that is already transparent stays so.
    c.setAlphaF(c.alphaF() * static_cast<float>(entry->opacity));
    return c;
}

QStringList Palette::colourKeys() const {
    QStringList keys;
    for (const auto& e : PaletteTable::entries()) {
        // These are the kinds that colour() can answer, aliases through their target, so each
        // listed key can be passed to brush(). A new kind that has a colour must be added in both
        // places.
        if (e.kind == PaletteKind::Colour || e.kind == PaletteKind::Brush ||
            e.kind == PaletteKind::Alias)
            keys << e.key;
    }
    return keys;
}

// The entry is used without a null check, so the ScrollBarSize key has to stay in the table, just
// as MonoFont has to for Fonts::monoFamilies().
double Palette::scrollBarSize() const { return PaletteTable::find(u"ScrollBarSize")->number; }

}  // namespace brelk::desktop::theme
