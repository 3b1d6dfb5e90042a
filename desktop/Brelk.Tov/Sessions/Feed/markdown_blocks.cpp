#include "markdown_blocks.hpp"

#include <algorithm>

#include "brelk/desktop/off_thread.hpp"
#include "palette.hpp"
#include "reply_file_links.hpp"
#include "reply_markdown.hpp"

namespace brelk::desktop {
namespace {

std::string Hex(QStringView brush) {
    return theme::PaletteTable::colour(brush).name(QColor::HexRgb).toStdString();
}

const MarkdownStyle& ThemeStyle() {
    static const MarkdownStyle style{
        .text = Hex(u"BrelkTextBrush"),
        .link = Hex(u"BrelkLinkBrush"),
        .code_background = Hex(u"BrelkBackgroundBrush"),
        .table_border = Hex(u"BrelkBorderBrush"),
        .cell_background = Hex(u"BrelkSurfaceBrush"),
    };
    return style;
}

}  // namespace

std::vector<MarkdownBlockItem> MarkdownBlocks::Blocks(const QString& markdown, bool asTyped) {
    const QByteArray utf8 = markdown.toUtf8();
    std::vector<MarkdownBlockItem> items;
    for (auto& block :
         ReplyMarkdown::Render(std::string_view(utf8.constData(), utf8.size()), ThemeStyle(),
                               asTyped ? LineBreaks::AsTyped : LineBreaks::Markdown)) {
        items.push_back(MarkdownBlockItem{
            .code = block.kind == MarkdownBlock::Kind::Code,
            .content = QString::fromStdString(block.content),
            .copy = QString::fromStdString(block.copy),
            .continued = block.continued,
        });
    }
    return items;
}

QVariantList MarkdownBlocks::Render(const QString& markdown) {
    QVariantList blocks;
    for (auto& item : Blocks(markdown)) blocks.append(QVariant::fromValue(std::move(item)));
    return blocks;
}

// ---------------------------------------------------------------------------------------------

MarkdownDocument::MarkdownDocument(QObject* parent) : QAbstractListModel(parent) {
    ThemeStyle();  // the palette is read here, on the interface thread, before any worker needs it
}

int MarkdownDocument::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(blocks_.size());
}

QVariant MarkdownDocument::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const MarkdownBlockItem& block = blocks_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case CodeRole:
            return block.code;
        case ContentRole:
            return block.content;
        case CopyRole:
            return block.copy;
        case ContinuedRole:
            return block.continued;
        default:
            return {};
    }
}

QHash<int, QByteArray> MarkdownDocument::roleNames() const {
    return {{CodeRole, "code"},
            {ContentRole, "content"},
            {CopyRole, "copy"},
            {ContinuedRole, "continued"}};
}

void MarkdownDocument::setMarkdown(const QString& markdown) {
    if (markdown_ == markdown) return;
    markdown_ = markdown;
    emit markdownChanged();
    Refresh();
}

void MarkdownDocument::setFormatLinks(bool on) {
    if (format_links_ == on) return;
    format_links_ = on;
    emit formatLinksChanged();
    Refresh();
}

void MarkdownDocument::setAsTyped(bool on) {
    if (as_typed_ == on) return;
    as_typed_ = on;
    emit asTypedChanged();
    Refresh();
}

std::vector<MarkdownBlockItem> MarkdownDocument::Make(const QString& markdown, bool formatLinks,
                                                      bool asTyped) {
    return MarkdownBlocks::Blocks(formatLinks ? ReplyFileLinks::Format(markdown) : markdown,
                                  asTyped);
}

void MarkdownDocument::classBegin() { building_ = true; }

void MarkdownDocument::componentComplete() {
    building_ = false;
    Refresh();
}

void MarkdownDocument::Refresh() {
    if (building_) return;
    ++generation_;
    if (markdown_.size() <= kAtOnce) {
        Apply(Make(markdown_, format_links_, as_typed_), generation_);
        return;
    }
    // One rendering at a time: a text set meanwhile is rendered when it is done.
    if (!working_) StartWorker();
}

// The blocks of the text's start up to a blank line, but for the last one, which the rest of the
// text may still change (a fence or a list that goes on), shown as the long document they are
// part of.
void MarkdownDocument::showStart() {
    if (!working_ || !blocks_.empty() || applied_ == generation_) return;
    const qsizetype cut = markdown_.lastIndexOf(u"\n\n", kStartBytes);
    if (cut <= 0) return;
    std::vector<MarkdownBlockItem> blocks = Make(markdown_.left(cut), format_links_, as_typed_);
    if (blocks.size() < 2) return;
    blocks.pop_back();
    if (!lazy_) {
        lazy_ = true;
        emit lazyChanged();
    }
    beginInsertRows({}, 0, static_cast<int>(blocks.size()) - 1);
    blocks_ = std::move(blocks);
    endInsertRows();
    emit countChanged();
}

void MarkdownDocument::StartWorker() {
    working_ = true;
    OffThread(
        this,
        [text = markdown_, links = format_links_, typed = as_typed_] {
            return Make(text, links, typed);
        },
        [this, generation = generation_](std::vector<MarkdownBlockItem> blocks) {
            working_ = false;
            Apply(std::move(blocks), generation);
            if (generation_ != generation && markdown_.size() > kAtOnce) StartWorker();
        });
}

void MarkdownDocument::Apply(std::vector<MarkdownBlockItem> blocks, quint64 generation) {
    // A rendering of an older text is still shown while a reply streams, never after a newer one.
    if (generation <= applied_) return;
    applied_ = generation;
    const auto old_count = static_cast<int>(blocks_.size());
    const auto new_count = static_cast<int>(blocks.size());
    qsizetype bytes = 0;
    for (const auto& block : blocks) bytes += block.content.size();
    const bool lazy = bytes >= kLazyBytes || new_count >= kLazyBlocks;
    // A document that turns long goes to the list that lays out only the blocks in view before
    // its rows come: else the view of a short one would make and lay out every block of the long
    // text first, only to drop them all at the switch.
    if (lazy && !lazy_) {
        lazy_ = true;
        emit lazyChanged();
    }
    int same = 0;
    while (same < old_count && same < new_count && blocks_[same] == blocks[same]) ++same;
    const int shared = std::min(old_count, new_count);
    if (old_count > new_count) {
        beginRemoveRows({}, new_count, old_count - 1);
        blocks_.resize(static_cast<std::size_t>(new_count));
        endRemoveRows();
    }
    for (int i = same; i < shared; ++i) blocks_[i] = std::move(blocks[i]);
    if (same < shared) emit dataChanged(index(same), index(shared - 1));
    if (new_count > old_count) {
        beginInsertRows({}, old_count, new_count - 1);
        for (int i = old_count; i < new_count; ++i) blocks_.push_back(std::move(blocks[i]));
        endInsertRows();
    }
    if (old_count != new_count) emit countChanged();
    if (lazy != lazy_) {
        lazy_ = lazy;
        emit lazyChanged();
    }
    emit rendered();
}

}  // namespace brelk::desktop
