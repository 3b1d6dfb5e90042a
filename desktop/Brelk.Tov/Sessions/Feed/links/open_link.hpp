#pragma once

// What a click on a link of a rendered reply does. Web (http, https) and mail links go to the
// system's handler; a local path (a project file a reply names, a file URI without a host)
// goes to the file action; anything else is no link at all: it cannot run and offers no menu.
//
//     OpenLink::Destination("https://example.org/x");   // the URL
//     OpenLink::LocalPath("src/My%20File.cs#L10");        // "src/My File.cs"
//     OpenLink::LocalPath("file://server/share/x");       // none: a host
//     OpenLink::Execute(link, launch, openFile);           // at most one of the two is called
//
// The destination is the link's text as the markdown holds it. Whether a local path lies in
// the project is the file action's question, not this one's.

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace brelk::desktop {

struct OpenLink {
    // An absolute mailto, http or https URI (the web ones with a host); none otherwise.
    static std::optional<QUrl> Destination(const QString& parameter);
    // The file a link names: its fragment dropped, escapes decoded, a file URI's local path.
    // None for URIs of other schemes, network paths ("//host", "\\host"), and paths holding
    // "|" or control characters.
    static std::optional<QString> LocalPath(const QString& parameter);
    static bool CanExecute(const QString& parameter);
    static void Execute(const QString& parameter, const std::function<void(const QUrl&)>& launch,
                        const std::function<void(const QString&)>& openFile);
};

}  // namespace brelk::desktop
