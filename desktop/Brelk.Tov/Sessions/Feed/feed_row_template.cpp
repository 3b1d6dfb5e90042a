/*
 * Turns a feed row's kind into the QML file that draws it, in three steps: flags become style
 * classes, the style sheet resolves the classes to a template name, and the name becomes a
 * resource URL. C++ callers can start from a row or its flags, while markup passes plain booleans
 * through FeedRowChooser; both routes build the classes from one table. Nothing here ranks the
 * kinds, so a row may carry several and the sheet decides.
 */
#include "feed_row_template.hpp"

#include <QFile>
#include <array>
#include <utility>

#include "feed_row_view_model.hpp"
#include "style_sheet.hpp"

namespace brelk::desktop {

namespace {

// A flag missing from this table would be dropped silently from the classes. The order here is the
// order of the output: Tool | FeedRow | User gives "feedRow", "user", "tool".
constexpr std::array<std::pair<FeedRowFlag, const char*>, 9> kClasses{{
    {FeedRowFlag::FeedRow, "feedRow"},
    {FeedRowFlag::PendingRow, "pendingRow"},
    {FeedRowFlag::User, "user"},
    {FeedRowFlag::HookFeedback, "hookFeedback"},
    {FeedRowFlag::Instruction, "instruction"},
    {FeedRowFlag::Agent, "agent"},
    {FeedRowFlag::Tool, "tool"},
    {FeedRowFlag::Permission, "permission"},
    {FeedRowFlag::BackgroundNotice, "backgroundNotice"},
}};

}  // namespace

QStringList feedRowClasses(FeedRowFlags flags) {
    QStringList classes;
    for (const auto& [flag, name] : kClasses) {
        if (flags.testFlag(flag)) classes << QString::fromLatin1(name);
    }
    return classes;
}

// Keep in step with FeedRowChooser::rowClasses, which does the same mapping for markup. Neither
// sets PendingRow.
FeedRowFlags feedRowFlags(const FeedRowViewModel& row) {
    FeedRowFlags flags = FeedRowFlag::FeedRow;
    flags.setFlag(FeedRowFlag::User, row.isUser());
    flags.setFlag(FeedRowFlag::HookFeedback, row.isHookFeedback());
    flags.setFlag(FeedRowFlag::Instruction, row.isSystemInstruction());
    flags.setFlag(FeedRowFlag::Agent, row.isAgent());
    flags.setFlag(FeedRowFlag::Tool, row.isTool());
    flags.setFlag(FeedRowFlag::Permission, row.isPermission());
    flags.setFlag(FeedRowFlag::BackgroundNotice, row.isBackgroundNotice());
    return flags;
}

QString feedRowTemplate(FeedRowFlags flags) { return feedRowTemplate(feedRowClasses(flags)); }

QString feedRowTemplate(const QStringList& classes) {
    return theme::StyleTable::resolve(u"ContentControl", classes, {}, {})
        .value(QStringLiteral("contentTemplate"))
        .toString();
}

// The arguments are matched by position and are all bool, so a swapped pair still compiles and
// yields the wrong classes.
QStringList FeedRowChooser::rowClasses(bool user, bool hookFeedback, bool instruction, bool agent,
                                       bool tool, bool permission, bool backgroundNotice) const {
    FeedRowFlags flags = FeedRowFlag::FeedRow;
    flags.setFlag(FeedRowFlag::User, user);
    flags.setFlag(FeedRowFlag::HookFeedback, hookFeedback);
    flags.setFlag(FeedRowFlag::Instruction, instruction);
    flags.setFlag(FeedRowFlag::Agent, agent);
    flags.setFlag(FeedRowFlag::Tool, tool);
    flags.setFlag(FeedRowFlag::Permission, permission);
    flags.setFlag(FeedRowFlag::BackgroundNotice, backgroundNotice);
    return feedRowClasses(flags);
}

// The conditions are independent, so several classes can be present together.
QStringList FeedRowChooser::serviceLineClasses(bool restored, bool interruptedEnd,
                                               bool error) const {
    QStringList classes{QStringLiteral("service")};
    if (restored) classes << QStringLiteral("success");
    if (interruptedEnd) classes << QStringLiteral("warning");
    if (error) classes << QStringLiteral("error");
    return classes;
}

QUrl FeedRowChooser::templateUrl(const QString& name) const {
    static const QString folder = QStringLiteral("/qt/qml/Brelk/FeedTemplates/");
    // QFile needs the ":/" form of a resource path, while the returned QUrl needs "qrc:/". A name
    // with a slash could point outside the folder, so it falls back to ServiceRow, as does the
    // empty name of an unmatched row.
    const bool held = !name.isEmpty() && !name.contains(u'/') &&
                      QFile::exists(QStringLiteral(":") + folder + name + QStringLiteral(".qml"));
    return QUrl(QStringLiteral("qrc:") + folder + (held ? name : QStringLiteral("ServiceRow")) +
                QStringLiteral(".qml"));
}

}  // namespace brelk::desktop
