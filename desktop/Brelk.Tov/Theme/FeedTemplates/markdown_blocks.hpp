#pragma once

// Markdown of a feed message as the blocks its view shows, in the theme's colours:
//
//     MarkdownBlocks.render("# Title\n\n```\nmake\n```")
//     // [{ code: false, content: "<h1>Title</h1>" }, { code: true, content: "make\n" }]
//
// Rich text blocks hold only escaped text and the converter's own tags (see reply_markdown.hpp).

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace brelk::desktop {

class MarkdownBlocks : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

  public:
    explicit MarkdownBlocks(QObject* parent = nullptr) : QObject(parent) {}

    static QVariantList Render(const QString& markdown);

    Q_INVOKABLE QVariantList render(const QString& markdown) const { return Render(markdown); }
};

}  // namespace brelk::desktop
