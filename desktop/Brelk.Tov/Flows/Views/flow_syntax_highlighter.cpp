#include "flow_syntax_highlighter.hpp"

#include <QTextDocument>

#include "flow_canvas_geometry.hpp"

namespace brelk::desktop {

FlowSyntaxHighlighter::FlowSyntaxHighlighter(QObject* parent) : QObject(parent) {}

FlowSyntaxHighlighter::~FlowSyntaxHighlighter() { delete colours_.data(); }

void FlowSyntaxHighlighter::setDocument(QQuickTextDocument* document) {
    if (document_ == document) return;
    dispose();
    document_ = document;
    emit documentChanged();
}

QString FlowSyntaxHighlighter::grammar() const {
    if (!colours_) return {};
    return colours_->grammar() == FlowTextColours::Grammar::Json ? QStringLiteral("json")
                                                                 : QStringLiteral("yaml");
}

void FlowSyntaxHighlighter::ensure(const QString& text) {
    if (!document_ || !document_->textDocument()) return;
    const auto wanted = FlowCanvasGeometry::Grammar(text) == QLatin1String("json")
                            ? FlowTextColours::Grammar::Json
                            : FlowTextColours::Grammar::Yaml;
    if (colours_ && colours_->grammar() == wanted &&
        colours_->document() == document_->textDocument())
        return;
    delete colours_.data();
    colours_ = new FlowTextColours(document_->textDocument(), wanted);
    emit grammarChanged();
}

void FlowSyntaxHighlighter::dispose() {
    if (!colours_) return;
    delete colours_.data();
    emit grammarChanged();
}

}  // namespace brelk::desktop
