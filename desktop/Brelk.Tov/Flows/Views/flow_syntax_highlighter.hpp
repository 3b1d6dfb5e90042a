#pragma once

// Colours the flow text in its editor: the shared code colours' YAML or JSON grammar on the
// editor's document, chosen from the text ("{" first: JSON). The view calls `ensure` with the text
// it shows; the grammar changes only when the text's form does.
//
//     FlowSyntaxHighlighter { id: colours; document: editor.textDocument }
//     colours.ensure(model.sourceText)
//
// Interface thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QString>
#include <QSyntaxHighlighter>

#include "code_colours.hpp"

namespace brelk::desktop {

// The flow's colouring is the editors' shared one, with its YAML and JSON grammars.
using FlowTextColours = CodeColours;

class FlowSyntaxHighlighter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
        QQuickTextDocument* document READ document WRITE setDocument NOTIFY documentChanged FINAL)
    // "yaml", "json", or "" while nothing is installed.
    Q_PROPERTY(QString grammar READ grammar NOTIFY grammarChanged FINAL)

  public:
    explicit FlowSyntaxHighlighter(QObject* parent = nullptr);
    ~FlowSyntaxHighlighter() override;

    QQuickTextDocument* document() const { return document_; }
    void setDocument(QQuickTextDocument* document);
    QString grammar() const;

    // Installs the grammar of the text's form unless it is installed already.
    Q_INVOKABLE void ensure(const QString& text);
    // Removes the colouring.
    Q_INVOKABLE void dispose();

  signals:
    void documentChanged();
    void grammarChanged();

  private:
    QPointer<QQuickTextDocument> document_;
    // Owned by the document it colours, like every highlighter; deleted here when replaced.
    QPointer<FlowTextColours> colours_;
};

}  // namespace brelk::desktop
