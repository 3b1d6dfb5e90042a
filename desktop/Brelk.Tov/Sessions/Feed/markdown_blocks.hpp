#pragma once

// Markdown of a feed message as the blocks its view shows, in the theme's colours:
//
//     MarkdownBlocks.render("# Title\n\n```\nmake\n```")
//     // [markdownBlock { code: false, content: "<h1>Title</h1>" }, { code: true, content: "make\n"
//     }]
//
//     MarkdownDocument { markdown: row.text; formatLinks: true }   // a list model of the blocks
//
// Rich text blocks hold only escaped text and the converter's own tags (see reply_markdown.hpp).
// While a reply streams in, each text is read again only from its last cut (GrowingBlocks): the
// blocks before it are made once, and the blocks that did not change stay as they are. What is
// left to read of a long text is rendered on a worker and shown when done.

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <memory>
#include <vector>

namespace brelk::desktop {

struct MarkdownBlock;
struct MarkdownStyle;
class GrowingBlocks;

// One block of a message: code, shown as a code block, or rich text.
struct MarkdownBlockItem {
    Q_GADGET
    QML_VALUE_TYPE(markdownBlock)
    QML_UNCREATABLE("Blocks come from MarkdownBlocks.render.")
    Q_PROPERTY(bool code MEMBER code FINAL)
    Q_PROPERTY(QString content MEMBER content FINAL)
    Q_PROPERTY(QString copy MEMBER copy FINAL)
    Q_PROPERTY(bool continued MEMBER continued FINAL)
    Q_PROPERTY(QString spoken MEMBER spoken FINAL)
    Q_PROPERTY(QString language MEMBER language FINAL)

  public:
    // What a reader hears of a rich text block at most: its start.
    static constexpr qsizetype kSpokenLength = 2000;

    bool code = false;
    QString content;
    // A code block's text for its copy button when it differs from `content` (a long block
    // shown in pieces); empty otherwise.
    QString copy;
    // A piece of a long code block after its first.
    bool continued = false;
    // What a reader hears of a rich text block: its text without marks, at most its first
    // kSpokenLength characters; empty for code.
    QString spoken;
    // A code block's language as its fence names it; empty when it names none.
    QString language;
    friend bool operator==(const MarkdownBlockItem&, const MarkdownBlockItem&) = default;
};

class MarkdownBlocks : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

  public:
    explicit MarkdownBlocks(QObject* parent = nullptr) : QObject(parent) {}

    // `asTyped`: a paragraph's lines show as typed, each with its indentation.
    static std::vector<MarkdownBlockItem> Blocks(const QString& markdown, bool asTyped = false);
    // One rendered block as the view shows it.
    static MarkdownBlockItem Item(MarkdownBlock block);
    // The theme's colours of the rich text; read first on the interface thread.
    static const MarkdownStyle& Style();
    // MarkdownBlockItem values.
    static QVariantList Render(const QString& markdown);
    // The text of a rich text block without its tags, its references read, at most `limit`
    // characters: a line break, paragraph, item, heading, row or rule ends a line, a cell a word.
    static QString Spoken(QStringView html, qsizetype limit);

    // Plain text as pieces that are each laid out on their own (ReplyMarkdown::Pieces).
    static QStringList Pieces(const QString& text);

    Q_INVOKABLE QVariantList render(const QString& markdown) const { return Render(markdown); }
    Q_INVOKABLE QStringList pieces(const QString& text) const { return Pieces(text); }
};

// The blocks of a text made ahead, off the interface thread (a long reply, read with its page):
// its document shows them at once, without a worker of its own, when its text and settings are
// the same. Passed to QML as an opaque value (QVariant).
struct PreparedMarkdown {
    QString markdown;
    bool formatLinks = false;
    bool asTyped = false;
    std::vector<MarkdownBlockItem> blocks;

    // Renders `markdown` as a document with these settings does; any thread, once
    // MarkdownBlocks::Style() has been read on the interface thread.
    static std::shared_ptr<const PreparedMarkdown> Of(QString markdown, bool formatLinks,
                                                      bool asTyped);
};

// The blocks of one message as a list model (roles `code`, `content`, `copy`, `continued`,
// `spoken`, `language`).
// Made in QML, it renders once its properties are all set, not once for each of them.
class MarkdownDocument : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString markdown READ markdown WRITE setMarkdown NOTIFY markdownChanged FINAL)
    // File names in the text become links first (an agent's reply).
    Q_PROPERTY(
        bool formatLinks READ formatLinks WRITE setFormatLinks NOTIFY formatLinksChanged FINAL)
    // A paragraph's lines show as typed, each on its own with its indentation (a prompt).
    Q_PROPERTY(bool asTyped READ asTyped WRITE setAsTyped NOTIFY asTypedChanged FINAL)
    // Blocks made ahead (a PreparedMarkdown), taken instead of a rendering of the same text.
    Q_PROPERTY(QVariant prepared READ prepared WRITE setPrepared NOTIFY preparedChanged FINAL)
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)
    // Long enough to be laid out block by block as it is scrolled into view.
    Q_PROPERTY(bool lazy READ lazy NOTIFY lazyChanged FINAL)

  public:
    enum Role {
        CodeRole = Qt::UserRole + 1,
        ContentRole,
        CopyRole,
        ContinuedRole,
        SpokenRole,
        LanguageRole
    };

    // Up to this much text left to read renders at once, on the interface thread; more on a
    // worker.
    static constexpr qsizetype kAtOnce = 32 * 1024;
    // Documents from this many bytes of markup (or blocks) on are laid out lazily.
    static constexpr qsizetype kLazyBytes = 24 * 1024;
    static constexpr int kLazyBlocks = 12;
    // Of a longer text, about this much of its start is rendered on asking (showStart), so that
    // its first screen shows while the worker renders the whole.
    static constexpr qsizetype kStartBytes = 8 * 1024;

    explicit MarkdownDocument(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString markdown() const { return markdown_; }
    void setMarkdown(const QString& markdown);
    bool formatLinks() const noexcept { return format_links_; }
    void setFormatLinks(bool on);
    bool asTyped() const noexcept { return as_typed_; }
    void setAsTyped(bool on);
    int count() const noexcept { return static_cast<int>(blocks_.size()); }
    bool lazy() const noexcept { return lazy_; }
    QVariant prepared() const;
    void setPrepared(const QVariant& prepared);

    void classBegin() override;
    void componentComplete() override;

    // While a text longer than kAtOnce is rendered on the worker and nothing is shown yet: shows
    // the blocks of its start at once. The worker's rendering replaces them, keeping those that
    // are the same.
    Q_INVOKABLE void showStart();

    // The blocks now shown.
    const std::vector<MarkdownBlockItem>& Blocks() const noexcept { return blocks_; }

  signals:
    void markdownChanged();
    void formatLinksChanged();
    void asTypedChanged();
    void preparedChanged();
    void countChanged();
    void lazyChanged();
    // A rendering of the current text has been applied.
    void rendered();

  private:
    void Refresh();
    void Render();
    void StartWorker();
    // `chars`: the length of the text the blocks are of.
    void Apply(std::vector<MarkdownBlockItem> blocks, quint64 generation, qsizetype chars);
    static std::vector<MarkdownBlockItem> Make(const QString& markdown, bool formatLinks,
                                               bool asTyped);

    QString markdown_;
    bool format_links_ = false;
    bool as_typed_ = false;
    bool lazy_ = false;
    std::vector<MarkdownBlockItem> blocks_;
    std::shared_ptr<const PreparedMarkdown> prepared_;
    // What was read of the text so far; the worker's while it works.
    std::shared_ptr<GrowingBlocks> growing_;
    quint64 generation_ = 0;  // of the text last set
    quint64 applied_ = 0;     // of the blocks shown
    bool working_ = false;
    bool building_ = false;  // made in QML, its properties not all set yet
};

}  // namespace brelk::desktop

Q_DECLARE_METATYPE(std::shared_ptr<const brelk::desktop::PreparedMarkdown>)
