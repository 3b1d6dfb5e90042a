#pragma once

// Markdown of a feed message as the blocks its view shows, in the theme's colours:
//
//     MarkdownBlocks.render("# Title\n\n```\nmake\n```")
//     // [markdownBlock { code: false, content: "<h1>Title</h1>" }, { code: true, content: "make\n" }]
//
// Rich text blocks hold only escaped text and the converter's own tags (see reply_markdown.hpp).

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace brelk::desktop {

// One block of a message: code, shown as a code block, or rich text.
struct MarkdownBlockItem {
    Q_GADGET
    QML_VALUE_TYPE(markdownBlock)
    QML_UNCREATABLE("Blocks come from MarkdownBlocks.render.")
    Q_PROPERTY(bool code MEMBER code FINAL)
    Q_PROPERTY(QString content MEMBER content FINAL)

  public:
    bool code = false;
    QString content;
    friend bool operator==(const MarkdownBlockItem&, const MarkdownBlockItem&) = default;
};

class MarkdownBlocks : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

  public:
    explicit MarkdownBlocks(QObject* parent = nullptr) : QObject(parent) {}

    // MarkdownBlockItem values.
    static QVariantList Render(const QString& markdown);

    Q_INVOKABLE QVariantList render(const QString& markdown) const { return Render(markdown); }
};

}  // namespace brelk::desktop
