#pragma once

// Which template draws a feed row: the kind classes a row carries, and the row template that
// the style sheet gives a content control with those classes. The sheet ranks the kinds from
// strongest to weakest as permission, backgroundNotice, tool, agent, instruction, hookFeedback,
// user; a feed row with none of them is a service row, and a pending card ("pendingRow") takes
// a template only as a system instruction.
//
//     feedRowTemplate(FeedRowFlag::FeedRow | FeedRowFlag::User | FeedRowFlag::Instruction)
//         // "SystemInstructionRow"
//
// In markup: FeedRowChooser.templateFor(FeedRowChooser.rowClasses(row.isUser, ...)), the classes
// bound to the row's flags.

#include <QtQml/qqmlregistration.h>

#include <QFlags>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace brelk::desktop {

class FeedRowViewModel;

enum class FeedRowFlag : unsigned {
    FeedRow = 1u << 0,
    PendingRow = 1u << 1,
    User = 1u << 2,
    HookFeedback = 1u << 3,
    Instruction = 1u << 4,
    Agent = 1u << 5,
    Tool = 1u << 6,
    Permission = 1u << 7,
    BackgroundNotice = 1u << 8,
};
Q_DECLARE_FLAGS(FeedRowFlags, FeedRowFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(FeedRowFlags)

// The style classes of the flags, in the order of the flags.
QStringList feedRowClasses(FeedRowFlags flags);
// The flags of a row in the feed: FeedRow and one flag per kind flag the row raises.
FeedRowFlags feedRowFlags(const FeedRowViewModel& row);
// The name of the row template ("ServiceRow", "UserRow", ...); empty when the sheet gives the
// classes none (neither FeedRow nor a pending instruction).
QString feedRowTemplate(FeedRowFlags flags);
QString feedRowTemplate(const QStringList& classes);

class FeedRowChooser : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

  public:
    explicit FeedRowChooser(QObject* parent = nullptr) : QObject(parent) {}
    Q_INVOKABLE QString templateFor(const QStringList& classes) const {
        return feedRowTemplate(classes);
    }
    // The classes of a feed row whose kind flags are these: "feedRow" and one per raised flag.
    Q_INVOKABLE QStringList rowClasses(bool user, bool hookFeedback, bool instruction, bool agent,
                                       bool tool, bool permission, bool backgroundNotice) const;
    // The classes of a service row's line: "service", and "success" once the failed connection's
    // access is back, "warning" for a run that ended early, "error" for an error not resolved yet.
    Q_INVOKABLE QStringList serviceLineClasses(bool restored, bool interruptedEnd,
                                               bool error) const;
    // The markup of a row template of this module; the service row's for a name it does not hold.
    Q_INVOKABLE QUrl templateUrl(const QString& name) const;
};

}  // namespace brelk::desktop
