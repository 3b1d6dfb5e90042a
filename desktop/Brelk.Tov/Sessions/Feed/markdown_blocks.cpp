/*
 * Turns markdown into block items and serves them as the rows of a list model. A new text or a
 * changed option goes through Refresh, which counts up generation_ and, unless a worker is busy,
 * lets Render choose how the blocks are made: in the same call, from a prepared result, or on a
 * worker. Each of these ways ends in Apply, which drops results no newer than the one shown and
 * changes only the rows that differ. While the worker is busy, showStart can fill a still empty
 * view with the text's first blocks.
 */
#include "markdown_blocks.hpp"

#include <QLoggingCategory>
#include <algorithm>
#include <array>

#include "brelk/desktop/off_thread.hpp"
#include "growing_blocks.hpp"
#include "palette.hpp"
#include "reply_file_links.hpp"
#include "reply_markdown.hpp"

namespace brelk::desktop {
namespace {

// When the blocks of a text reach the view, counted and never quoted: the frame after it draws
// them. Off unless asked for ("brelk.tov.markdown.debug=true" in QT_LOGGING_RULES), for timing.
Q_LOGGING_CATEGORY(lcShown, "brelk.tov.markdown", QtWarningMsg)

std::string Hex(QStringView brush) {
    return theme::PaletteTable::colour(brush).name(QColor::HexRgb).toStdString();
}

}  // namespace

const MarkdownStyle& MarkdownBlocks::Style() {
    // Built on the first call and kept, so the colours are looked up once and later calls only
    // hand out the same object.
    static const MarkdownStyle style{
        .text = Hex(u"BrelkTextBrush"),
        .link = Hex(u"BrelkLinkBrush"),
        .code_background = Hex(u"BrelkBackgroundBrush"),
        .table_border = Hex(u"BrelkBorderBrush"),
        .cell_background = Hex(u"BrelkSurfaceBrush"),
    };
    return style;
}

MarkdownBlockItem MarkdownBlocks::Item(MarkdownBlock block) {
    const bool code = block.kind == MarkdownBlock::Kind::Code;
    QString content = QString::fromStdString(block.content);
    // Must come before content is moved into the item below. Code blocks get no spoken text.
    QString spoken = code ? QString() : Spoken(content, MarkdownBlockItem::kSpokenLength);
    return MarkdownBlockItem{
        .code = code,
        .content = std::move(content),
        .copy = QString::fromStdString(block.copy),
        .continued = block.continued,
        .spoken = std::move(spoken),
        .language = QString::fromStdString(block.language),
    };
}

std::vector<MarkdownBlockItem> MarkdownBlocks::Blocks(const QString& markdown, bool asTyped) {
    // Named so that it outlives the loop: the view handed to Render points into these bytes.
    const QByteArray utf8 = markdown.toUtf8();
    std::vector<MarkdownBlockItem> items;
    for (auto& block :
         ReplyMarkdown::Render(std::string_view(utf8.constData(), utf8.size()), Style(),
                               asTyped ? LineBreaks::AsTyped : LineBreaks::Markdown))
        items.push_back(Item(std::move(block)));
    return items;
}

// The plain text of the html, cut to limit UTF-16 units: tags are dropped, entities decoded, ends
// of lines and cells turned into one separator. `<p>a &amp; b</p><p>c</p>` gives "a & b", a line
// break, then "c"; the break after "c" is never written, as no text follows it.
QString MarkdownBlocks::Spoken(QStringView html, qsizetype limit) {
    static constexpr std::array<QStringView, 13> kLineEnds{u"br",  u"br/", u"/p",  u"/li", u"/tr",
                                                           u"hr/", u"/h1", u"/h2", u"/h3", u"/h4",
                                                           u"/h5", u"/h6", u"/pre"};
    QString out;
    out.reserve(std::min(html.size(), limit));
    // A line or word ends once, and only before more text.
    QChar pending;
    // The one place where out grows. A waiting separator is written only between two texts, so
    // breaks at the very start vanish and several in a row count as one.
    const auto put = [&](QStringView text) {
        if (!pending.isNull() && !out.isEmpty()) out += pending;
        pending = QChar();
        out += text;
    };
    qsizetype i = 0;
    while (i < html.size() && out.size() < limit) {
        const QChar c = html[i];
        if (c == u'<') {
            const qsizetype end = html.indexOf(u'>', i);
            // A tag that never closes ends the reading; what was gathered so far is still
            // returned.
            if (end < 0) break;
            QStringView tag = html.sliced(i + 1, end - i - 1);
            // Cuts off attributes, so that `br /` is matched as `br`.
            if (const qsizetype space = tag.indexOf(u' '); space >= 0) tag = tag.first(space);
            // A line end replaces a waiting space, but a cell end never replaces a waiting line
            // end: `</td></tr>` leaves one line break, `</td><td>` one space.
            if (std::ranges::find(kLineEnds, tag) != kLineEnds.end())
                pending = u'\n';
            else if ((tag == u"/td" || tag == u"/th") && pending.isNull())
                pending = u' ';
            i = end + 1;
        } else if (c == u'&') {
            const qsizetype end = html.indexOf(u';', i);
            // Without a closing semicolon the name stays empty, matches no case and leaves code at
            // 0.
            const QStringView name = end > i ? html.sliced(i + 1, end - i - 1) : QStringView();
            char32_t code = 0;
            if (name == u"amp") {
                code = U'&';
            } else if (name == u"lt") {
                code = U'<';
            } else if (name == u"gt") {
                code = U'>';
            } else if (name == u"quot") {
                code = U'"';
            } else if (name == u"apos") {
                code = U'\'';
            } else if (name == u"nbsp") {
                code = U' ';
            } else if (name.startsWith(u"#x") || name.startsWith(u"#X")) {
                // toUInt gives 0 for digits it can't read, which falls into the literal case
                // below. `&#x41;` and `&#65;` both give 65, the letter A.
                code = name.sliced(2).toUInt(nullptr, 16);
            } else if (name.startsWith(u'#')) {
                code = name.sliced(1).toUInt();
            }
            // Not a known entity: the ampersand is kept as text and only it is passed over, so
            // `&foo;` comes out unchanged, its rest read as ordinary text.
            if (code == 0) {
                put(html.sliced(i, 1));
                ++i;
            } else {
                put(QString::fromUcs4(&code, 1));
                i = end + 1;
            }
        } else {
            // The character at i is neither `<` nor `&`, so the run holds at least one character
            // and the outer loop moves on.
            qsizetype next = i;
            while (next < html.size() && html[next] != u'<' && html[next] != u'&') ++next;
            put(html.sliced(i, next - i));
            i = next;
        }
    }
    // A run is put whole, so the last one may have gone past the limit.
    if (out.size() > limit) out.truncate(limit);
    return out;
}

QStringList MarkdownBlocks::Pieces(const QString& text) {
    // A short text, an empty one included, comes back as a single piece without being converted.
    if (text.size() <= static_cast<qsizetype>(ReplyMarkdown::kMaxRunBytes)) return {text};
    const QByteArray utf8 = text.toUtf8();
    QStringList pieces;
    for (const std::string& piece :
         ReplyMarkdown::Pieces(std::string_view(utf8.constData(), utf8.size())))
        pieces << QString::fromStdString(piece);
    return pieces;
}

QVariantList MarkdownBlocks::Render(const QString& markdown) {
    QVariantList blocks;
    for (auto& item : Blocks(markdown)) blocks.append(QVariant::fromValue(std::move(item)));
    return blocks;
}

// ---------------------------------------------------------------------------------------------

MarkdownDocument::MarkdownDocument(QObject* parent) : QAbstractListModel(parent) {
    MarkdownBlocks::Style();  // the palette is read here, on the interface thread, before any
                              // worker needs it
}

int MarkdownDocument::rowCount(const QModelIndex& parent) const {
    // A flat list: rows have no children, so a valid parent has none to count.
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
        case SpokenRole:
            return block.spoken;
        case LanguageRole:
            return block.language;
        default:
            return {};
    }
}

QHash<int, QByteArray> MarkdownDocument::roleNames() const {
    return {{CodeRole, "code"},           {ContentRole, "content"}, {CopyRole, "copy"},
            {ContinuedRole, "continued"}, {SpokenRole, "spoken"},   {LanguageRole, "language"}};
}

void MarkdownDocument::setMarkdown(const QString& markdown) {
    // Setting the same text again neither signals nor starts a reading.
    if (markdown_ == markdown) return;
    markdown_ = markdown;
    emit markdownChanged();
    Refresh();
}

// Keeps the text and both options beside the blocks, since Render compares all three before it
// uses them. The text is moved in only after the blocks have been made from it.
std::shared_ptr<const PreparedMarkdown> PreparedMarkdown::Of(QString markdown, bool formatLinks,
                                                             bool asTyped) {
    auto prepared = std::make_shared<PreparedMarkdown>();
    prepared->blocks =
        MarkdownBlocks::Blocks(formatLinks ? ReplyFileLinks::Format(markdown) : markdown, asTyped);
    prepared->markdown = std::move(markdown);
    prepared->formatLinks = formatLinks;
    prepared->asTyped = asTyped;
    return prepared;
}

QVariant MarkdownDocument::prepared() const { return QVariant::fromValue(prepared_); }

// Doesn't refresh: the result is only looked at by the next Render, so it has to be set before the
// text it belongs to. A variant holding another type gives a null pointer, which clears it.
void MarkdownDocument::setPrepared(const QVariant& prepared) {
    auto taken = prepared.value<std::shared_ptr<const PreparedMarkdown>>();
    if (taken == prepared_) return;
    prepared_ = std::move(taken);
    emit preparedChanged();
}

void MarkdownDocument::setFormatLinks(bool on) {
    if (format_links_ == on) return;
    format_links_ = on;
    // GrowingBlocks takes the options when it is made, so a changed one needs a new object, which
    // the next Render makes. A running worker holds its own pointer to the old one.
    growing_.reset();
    emit formatLinksChanged();
    Refresh();
}

void MarkdownDocument::setAsTyped(bool on) {
    if (as_typed_ == on) return;
    as_typed_ = on;
    growing_.reset();
    emit asTypedChanged();
    Refresh();
}

std::vector<MarkdownBlockItem> MarkdownDocument::Make(const QString& markdown, bool formatLinks,
                                                      bool asTyped) {
    return MarkdownBlocks::Blocks(formatLinks ? ReplyFileLinks::Format(markdown) : markdown,
                                  asTyped);
}

// From here to componentComplete Refresh does nothing, so several properties set at creation cost
// one reading rather than one each.
void MarkdownDocument::classBegin() { building_ = true; }

void MarkdownDocument::componentComplete() {
    building_ = false;
    Refresh();
}

void MarkdownDocument::Refresh() {
    if (building_) return;
    // Counted even while a worker runs: that is how its completion sees that its result is out of
    // date.
    ++generation_;
    // One reading at a time: a text set meanwhile is read when the worker is done.
    if (!working_) Render();
}

void MarkdownDocument::Render() {
    if (!growing_) growing_ = std::make_shared<GrowingBlocks>(format_links_, as_typed_);
    // With little left to read, the rows change within this call and no worker is started.
    if (growing_->Unread(markdown_) <= kAtOnce) {
        Apply(growing_->Blocks(markdown_), generation_, markdown_.size());
        return;
    }
    if (prepared_ && prepared_->formatLinks == format_links_ && prepared_->asTyped == as_typed_ &&
        prepared_->markdown == markdown_) {
        // What the text's growth has read so far is left behind: a later change reads it anew.
        growing_.reset();
        // Copies the blocks, as the prepared result is shared and const.
        Apply(prepared_->blocks, generation_, markdown_.size());
        return;
    }
    StartWorker();
}

// The blocks of the text's start up to a blank line (else a line break, else any place: a text
// need not have either), but for the last one, which the rest of the text may still change (a
// fence or a list that goes on), shown as the long document they are part of.
void MarkdownDocument::showStart() {
    // Acts only while the worker reads and no rows exist, so it never replaces blocks already
    // shown.
    if (!working_ || !blocks_.empty() || applied_ == generation_) return;
    qsizetype cut = markdown_.lastIndexOf(u"\n\n", kStartBytes);
    if (cut <= 0) cut = markdown_.lastIndexOf(u'\n', kStartBytes);
    if (cut <= 0) {
        cut = std::min(markdown_.size(), kStartBytes);
        // The cut would fall inside a surrogate pair; one step back leaves the whole character to
        // the rest.
        if (cut < markdown_.size() && markdown_.at(cut).isLowSurrogate()) --cut;
    }
    if (cut <= 0) return;
    // Made apart from growing_, which the worker may be using at this moment.
    std::vector<MarkdownBlockItem> blocks = Make(markdown_.left(cut), format_links_, as_typed_);
    // The last block is dropped, so a single one would leave nothing to insert.
    if (blocks.size() < 2) return;
    blocks.pop_back();
    if (!lazy_) {
        lazy_ = true;
        emit lazyChanged();
    }
    beginInsertRows({}, 0, static_cast<int>(blocks.size()) - 1);
    // applied_ stays as it was, so the worker's result still passes Apply's check, and the rows it
    // has in common with these are kept.
    blocks_ = std::move(blocks);
    endInsertRows();
    emit countChanged();
    qCDebug(lcShown, "the blocks of %lld characters shown: %d blocks, the start of a longer text",
            static_cast<long long>(cut), static_cast<int>(blocks_.size()));
}

void MarkdownDocument::StartWorker() {
    working_ = true;
    // The worker gets its own copy of the text and a share in growing, so setters may change both
    // members while it reads.
    OffThread(
        this, [growing = growing_, text = markdown_] { return growing->Blocks(text); },
        [this, generation = generation_,
         chars = markdown_.size()](std::vector<MarkdownBlockItem> blocks) {
            // Cleared first, since Render may start the next worker.
            working_ = false;
            Apply(std::move(blocks), generation, chars);
            // If the worker began at generation 4 and two changes made it 6, its result is applied
            // as 4, then the current text is read once as 6; the text of 5 is never read.
            if (generation_ != generation) Render();
        });
}

// Changes rows in place instead of resetting the model, so unchanged blocks keep theirs. Going
// from A B C to A B D E, same is 2 and shared is 3: row 2 is reported as changed and row 3 is
// inserted.
void MarkdownDocument::Apply(std::vector<MarkdownBlockItem> blocks, quint64 generation,
                             qsizetype chars) {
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
    // Surplus rows go from the end, before the others are overwritten; the model's begin and end
    // calls must enclose each change of the row count.
    if (old_count > new_count) {
        beginRemoveRows({}, new_count, old_count - 1);
        blocks_.resize(static_cast<std::size_t>(new_count));
        endRemoveRows();
    }
    for (int i = same; i < shared; ++i) blocks_[i] = std::move(blocks[i]);
    // Skipped when the shared rows are all equal, as the range would then end before it starts.
    if (same < shared) emit dataChanged(index(same), index(shared - 1));
    if (new_count > old_count) {
        beginInsertRows({}, old_count, new_count - 1);
        for (int i = old_count; i < new_count; ++i) blocks_.push_back(std::move(blocks[i]));
        endInsertRows();
    }
    if (old_count != new_count) emit countChanged();
    // Only the turn from long to short is left here, made once the rows have shrunk.
    if (lazy != lazy_) {
        lazy_ = lazy;
        emit lazyChanged();
    }
    qCDebug(lcShown, "the blocks of %lld characters shown: %d blocks",
            static_cast<long long>(chars), new_count);
    // Sent even if no row changed, but not for a result dropped as too old.
    emit rendered();
}

}  // namespace brelk::desktop
