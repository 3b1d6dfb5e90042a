#include "open_link.hpp"

#include <QRegularExpression>
#include <algorithm>

namespace brelk::desktop {
namespace {

// "scheme:" at the start: a letter, then letters, digits, "+", "." or "-".
bool HasScheme(const QString& text) {
    static const QRegularExpression scheme(QStringLiteral(R"(^[A-Za-z][A-Za-z0-9+.-]*:)"));
    return scheme.match(text).hasMatch();
}

bool IsControl(QChar c) { return c.unicode() < 0x20; }

}  // namespace

std::optional<QUrl> OpenLink::Destination(const QString& parameter) {
    if (!HasScheme(parameter)) return std::nullopt;
    const QUrl url(parameter, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"mailto") return url.path().isEmpty() ? std::nullopt : std::optional<QUrl>(url);
    if ((scheme == u"http" || scheme == u"https") && !url.host().isEmpty()) return url;
    return std::nullopt;
}

std::optional<QString> OpenLink::LocalPath(const QString& parameter) {
    if (parameter.trimmed().isEmpty()) return std::nullopt;
    const QString part =
        parameter.first(parameter.contains(QLatin1Char('#')) ? parameter.indexOf(QLatin1Char('#'))
                                                             : parameter.size());
    if (part.isEmpty()) return std::nullopt;
    QString path;
    if (part.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive)) {
        const QUrl url(part, QUrl::StrictMode);
        if (!url.isValid() || url.isRelative() || !url.host().isEmpty()) return std::nullopt;
        path = url.toLocalFile();
        if (path.isEmpty()) return std::nullopt;
    } else {
        path = QUrl::fromPercentEncoding(part.toUtf8());
        // Another scheme's URI is no file; a file URI written escaped stays a name.
        if (HasScheme(path) && !path.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive))
            return std::nullopt;
    }
    if (QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')).startsWith(QStringLiteral("//")))
        return std::nullopt;
    if (path.contains(QLatin1Char('|')) || std::ranges::any_of(path, IsControl))
        return std::nullopt;
    return path;
}

bool OpenLink::CanExecute(const QString& parameter) {
    return Destination(parameter).has_value() || LocalPath(parameter).has_value();
}

void OpenLink::Execute(const QString& parameter, const std::function<void(const QUrl&)>& launch,
                       const std::function<void(const QString&)>& openFile) {
    if (const auto uri = Destination(parameter)) {
        if (launch) launch(*uri);
    } else if (const auto path = LocalPath(parameter)) {
        if (openFile) openFile(*path);
    }
}

}  // namespace brelk::desktop
