#pragma once

// What the links of a rendered reply need of the project they show in, and how a view hands it
// to every reply below it. The shell implements the opener; the window's tab area hands its
// opener in, and each reply's links open their files through the nearest one above them.
//
//     Rectangle { ReplyFiles.opener: shell.replyFiles }      // the tab area
//     ReplyFiles::On(window)->setOpener(&opener)             // the same from C++
//     ReplyFiles::Of(item)                                   // the opener of an item, or null
//
// Interface thread only.

#include <QtQml/qqml.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "brelk/common/error.hpp"

class QQuickItem;

namespace brelk::desktop {

// Resolves the names of a reply to files of one project and acts on them.
class ReplyFileOpener : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The shell hands its file opener in.")

  public:
    // Picks one of several project files a name matches; none when the person declines.
    using Chooser = std::function<void(const std::vector<std::string>& candidates,
                                       std::function<void(std::optional<std::string>)> chosen)>;
    using FileAction =
        std::function<void(const std::string& path, std::function<void(Status)> done)>;

    explicit ReplyFileOpener(QObject* parent = nullptr) : QObject(parent) {}

    // The project folder; empty when no project is open.
    virtual std::string Root() const = 0;
    virtual bool IsTrusted() const = 0;
    // Says where the person sees it why an action was refused.
    virtual void Refuse(const QString& reason) = 0;
    // Opens the file a name means in its tab, asking through the chooser when several match.
    virtual void OpenAsync(const std::string& name, Chooser chooser) = 0;
    // Runs the action on the file a name means, when it is a file of the project.
    virtual void WithFileAsync(const std::string& name, Chooser chooser, FileAction action) = 0;
};

// `ReplyFiles.opener` of one item: the opener of its replies and of those of the items below it.
class ReplyFilesAttached : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(brelk::desktop::ReplyFileOpener* opener READ opener WRITE setOpener NOTIFY
                   openerChanged FINAL)

  public:
    explicit ReplyFilesAttached(QObject* parent = nullptr) : QObject(parent) {}

    ReplyFileOpener* opener() const { return opener_; }
    void setOpener(ReplyFileOpener* opener);

  signals:
    void openerChanged();

  private:
    QPointer<ReplyFileOpener> opener_;
};

class ReplyFiles : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("ReplyFiles is an attached property.")
    QML_ATTACHED(brelk::desktop::ReplyFilesAttached)

  public:
    static ReplyFilesAttached* qmlAttachedProperties(QObject* object) {
        return new ReplyFilesAttached(object);
    }

    // The attached object of an object, made when it has none: what `ReplyFiles.opener` sets.
    static ReplyFilesAttached* On(QObject* object);
    // The opener handed in on the item, on the nearest item above it or on its window; null
    // when none was.
    static ReplyFileOpener* Of(const QQuickItem* item);
};

}  // namespace brelk::desktop
