/*
 * Renders a message in the theme's colours and wraps each resulting block as a value that QML can
 * read.
 */
#include "markdown_blocks.hpp"

#include "palette.hpp"
#include "reply_markdown.hpp"


namespace brelk::desktop {
namespace {

std::string Hex(QStringView brush) { return theme::PaletteTable::colour(brush).name(QColor::HexRgb).toStdString(); }

const MarkdownStyle& ThemeStyle() {
    // Looked up once, at the first render, and kept for the rest of the program's life.
    static const MarkdownStyle style{
        .text = Hex(u"BrelkTextBrush"),
        .link = Hex(u"BrelkLinkBrush"),
        .code_background = Hex(u"BrelkBackgroundBrush"),
        .table_border = Hex(u"BrelkBorderBrush"),
        .cell_background = Hex(u"BrelkSurfaceBrush"),
        .even_row_background = Hex(u"BrelkSurfaceRaisedBrush"),
        .header_background = Hex(u"BrelkBorderBrush"),
    };
    return style;
}

}  // namespace

QVariantList MarkdownBlocks::Render(const QString& markdown) {
    // The view handed to the converter points into these bytes, so they have to live until that
    // call returns.
    const QByteArray utf8 = markdown.toUtf8();
    QVariantList blocks;
    for (const auto& block : ReplyMarkdown::Render(std::string_view(utf8.constData(), utf8.size()), ThemeStyle())) {
        blocks.append(QVariant::fromValue(MarkdownBlockItem{
            .code = block.kind == MarkdownBlock::Kind::Code,
            .content = QString::fromStdString(block.content),
        }));
    }
    return blocks;
}

}  // namespace brelk::desktop
