#pragma once

// The host's records as the views read them: each wraps one record and shows its members under
// their lower-case names, as a QML value type. The setters store plainly into the wrapped record
// and announce nothing; an optional text reads as undefined when it is absent.
//
//     QVariant::fromValue(SubagentInfoItem{info});   // `modelData.title` in a row template

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <optional>
#include <string>
#include <vector>

#include "brelk/tov_contracts/automation_records.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/feed_row.hpp"
#include "brelk/tov_contracts/session_records.hpp"
#include "brelk/tov_contracts/session_view.hpp"

namespace brelk::desktop {

// One subagent of a session.
struct SubagentInfoItem {
    Q_GADGET
    Q_PROPERTY(QString id READ id WRITE setId FINAL)
    Q_PROPERTY(QString title READ title WRITE setTitle FINAL)
    Q_PROPERTY(bool running READ running WRITE setRunning FINAL)

  public:
    tov::SubagentInfo Info;

    QString id() const { return QString::fromStdString(Info.id); }
    void setId(const QString& id) { Info.id = id.toStdString(); }
    QString title() const { return QString::fromStdString(Info.title); }
    void setTitle(const QString& title) { Info.title = title.toStdString(); }
    bool running() const { return Info.running; }
    void setRunning(bool running) { Info.running = running; }

    friend bool operator==(const SubagentInfoItem&, const SubagentInfoItem&) = default;
};

// One entry of the composer's slash-command list.
struct SlashCommandItem {
    Q_GADGET
    Q_PROPERTY(QString name READ name WRITE setName FINAL)
    Q_PROPERTY(QString description READ description WRITE setDescription FINAL)

  public:
    tov::SlashCommand Command;

    QString name() const { return QString::fromStdString(Command.name); }
    void setName(const QString& name) { Command.name = name.toStdString(); }
    QString description() const { return QString::fromStdString(Command.description); }
    void setDescription(const QString& description) {
        Command.description = description.toStdString();
    }

    friend bool operator==(const SlashCommandItem&, const SlashCommandItem&) = default;
};

// The picture an image thumbnail shows: an image sent with a message, found again in the
// agent's session folder by its id, or the bytes of one of the draft's attachments.
struct ImageItem {
    Q_GADGET
    Q_PROPERTY(QString name READ name FINAL)

  public:
    std::string Directory;           // a sent image: the agent's session folder
    tov::FeedImage File;             // its name, id and offset; a draft's image: the name alone
    std::optional<QByteArray> Data;  // a draft's image: its bytes

    QString name() const { return QString::fromStdString(File.name); }

    friend bool operator==(const ImageItem&, const ImageItem&) = default;
};

// One attachment of the composer's draft.
struct DraftAttachmentItem {
    Q_GADGET
    Q_PROPERTY(QString name READ name WRITE setName FINAL)
    Q_PROPERTY(qint64 size READ size FINAL)
    // The draft's picture as an image thumbnail reads it.
    Q_PROPERTY(brelk::desktop::ImageItem image READ image FINAL)

  public:
    tov::DraftAttachment Attachment;

    QString name() const { return QString::fromStdString(Attachment.name); }
    void setName(const QString& name) { Attachment.name = name.toStdString(); }
    qint64 size() const { return qint64(Attachment.data.size()); }
    ImageItem image() const;

    friend bool operator==(const DraftAttachmentItem&, const DraftAttachmentItem&) = default;
};

// One background task of a session.
struct SessionTaskItem {
    Q_GADGET
    Q_PROPERTY(QString id READ id FINAL)
    Q_PROPERTY(QString command READ command FINAL)

  public:
    tov::SessionTask Task;

    QString id() const { return QString::fromStdString(Task.id); }
    QString command() const { return QString::fromStdString(Task.command); }

    friend bool operator==(const SessionTaskItem&, const SessionTaskItem&) = default;
};

// The state of a session as its views read it.
struct SessionViewItem {
    Q_GADGET
    Q_PROPERTY(bool allowAlways READ allowAlways WRITE setAllowAlways FINAL)
    // Empty while no task runs.
    Q_PROPERTY(QString currentTask READ currentTask WRITE setCurrentTask FINAL)
    // SessionTaskItem values.
    Q_PROPERTY(QVariantList backgroundTasks READ backgroundTasks WRITE setBackgroundTasks FINAL)

  public:
    tov::SessionView View;

    bool allowAlways() const { return View.allow_always; }
    void setAllowAlways(bool allow) { View.allow_always = allow; }
    QString currentTask() const;
    // A text sets the task, an empty one clears it.
    void setCurrentTask(const QString& task);
    QVariantList backgroundTasks() const;
    // The SessionTaskItem values of the list; other values are left out.
    void setBackgroundTasks(const QVariantList& tasks);

    friend bool operator==(const SessionViewItem&, const SessionViewItem&) = default;
};

// One attachment of a queued message.
struct QueuedAttachmentItem {
    Q_GADGET
    Q_PROPERTY(QString name READ name WRITE setName FINAL)

  public:
    tov::QueuedAttachment Attachment;

    QString name() const { return QString::fromStdString(Attachment.name); }
    void setName(const QString& name) { Attachment.name = name.toStdString(); }

    friend bool operator==(const QueuedAttachmentItem&, const QueuedAttachmentItem&) = default;
};

// A message queued for a session.
struct PendingMessageItem {
    Q_GADGET
    Q_PROPERTY(QString key READ key FINAL)
    Q_PROPERTY(QString text READ text FINAL)
    Q_PROPERTY(QString preview READ preview FINAL)
    Q_PROPERTY(bool systemInstruction READ systemInstruction WRITE setSystemInstruction FINAL)
    // QueuedAttachmentItem values.
    Q_PROPERTY(QVariantList attachments READ attachments WRITE setAttachments FINAL)

  public:
    tov::PendingMessage Message;

    QString key() const { return QString::fromStdString(Message.key); }
    QString text() const { return QString::fromStdString(Message.text); }
    QString preview() const { return QString::fromStdString(Message.preview()); }
    bool systemInstruction() const { return Message.system_instruction; }
    void setSystemInstruction(bool instruction) { Message.system_instruction = instruction; }
    QVariantList attachments() const;
    // The QueuedAttachmentItem values of the list; other values are left out.
    void setAttachments(const QVariantList& attachments);

    friend bool operator==(const PendingMessageItem&, const PendingMessageItem&) = default;
};

// A saved session found by the history search.
struct SavedSessionItem {
    Q_GADGET
    Q_PROPERTY(QString id READ id FINAL)
    Q_PROPERTY(bool archived READ archived WRITE setArchived FINAL)
    Q_PROPERTY(QString title READ title WRITE setTitle FINAL)
    Q_PROPERTY(QString preview READ preview WRITE setPreview FINAL)
    Q_PROPERTY(QString project READ project WRITE setProject FINAL)

  public:
    tov::SavedSession Session;

    QString id() const { return QString::fromStdString(Session.id); }
    bool archived() const { return Session.archived; }
    void setArchived(bool archived) { Session.archived = archived; }
    QString title() const { return QString::fromStdString(Session.title); }
    void setTitle(const QString& title) { Session.title = title.toStdString(); }
    QString preview() const { return QString::fromStdString(Session.preview); }
    void setPreview(const QString& preview) { Session.preview = preview.toStdString(); }
    QString project() const { return QString::fromStdString(Session.project); }
    void setProject(const QString& project) { Session.project = project.toStdString(); }

    friend bool operator==(const SavedSessionItem&, const SavedSessionItem&) = default;
};

// One flow run's record, as the run details read its result.
struct FlowRunViewItem {
    Q_GADGET
    Q_PROPERTY(QString runId READ runId FINAL)
    Q_PROPERTY(bool hasResult READ hasResult WRITE setHasResult FINAL)
    Q_PROPERTY(QString resultJson READ resultJson WRITE setResultJson FINAL)

  public:
    tov::FlowRunView Run;

    QString runId() const { return QString::fromStdString(Run.run_id); }
    bool hasResult() const { return Run.has_result; }
    void setHasResult(bool hasResult) { Run.has_result = hasResult; }
    QString resultJson() const {
        return Run.result_json ? QString::fromStdString(*Run.result_json) : QString();
    }
    void setResultJson(const QString& json) { Run.result_json = json.toStdString(); }

    friend bool operator==(const FlowRunViewItem&, const FlowRunViewItem&) = default;
};

// One log row of a flow run, kept as received.
struct FlowRunLogLine {
    Q_GADGET
    Q_PROPERTY(QString level READ level WRITE setLevel FINAL)
    Q_PROPERTY(QString nodeId READ nodeId WRITE setNodeId FINAL)
    // Present, even when empty: an empty identifier still takes its line.
    Q_PROPERTY(bool hasNodeId READ hasNodeId FINAL)
    Q_PROPERTY(QString message READ message WRITE setMessage FINAL)

  public:
    tov::FlowLogRow Row;

    QString level() const { return QString::fromStdString(Row.level); }
    QString nodeId() const {
        return Row.node_id ? QString::fromStdString(*Row.node_id) : QString();
    }
    bool hasNodeId() const noexcept { return Row.node_id.has_value(); }
    QString message() const { return QString::fromStdString(Row.message); }
    // Plain stores into the row; a node id written this way is present, even when empty.
    void setLevel(const QString& level) { Row.level = level.toStdString(); }
    void setNodeId(const QString& nodeId) { Row.node_id = nodeId.toStdString(); }
    void setMessage(const QString& message) { Row.message = message.toStdString(); }

    friend bool operator==(const FlowRunLogLine&, const FlowRunLogLine&) = default;
};

// One trigger of a flow, as the flow editor's automation popup lists it.
struct FlowTriggerViewItem {
    Q_GADGET
    Q_PROPERTY(QString id READ id FINAL)
    Q_PROPERTY(QString kind READ kind WRITE setKind FINAL)
    Q_PROPERTY(QString spec READ spec WRITE setSpec FINAL)
    Q_PROPERTY(QString concurrency READ concurrency WRITE setConcurrency FINAL)
    Q_PROPERTY(bool autoPaused READ autoPaused WRITE setAutoPaused FINAL)
    Q_PROPERTY(bool enabled READ enabled FINAL)

  public:
    tov::FlowTriggerView Trigger;

    QString id() const { return QString::fromStdString(Trigger.id); }
    QString kind() const { return QString::fromStdString(Trigger.kind); }
    void setKind(const QString& kind) { Trigger.kind = kind.toStdString(); }
    QString spec() const { return QString::fromStdString(Trigger.spec); }
    void setSpec(const QString& spec) { Trigger.spec = spec.toStdString(); }
    QString concurrency() const { return QString::fromStdString(Trigger.concurrency); }
    void setConcurrency(const QString& concurrency) {
        Trigger.concurrency = concurrency.toStdString();
    }
    bool autoPaused() const { return Trigger.auto_paused; }
    void setAutoPaused(bool paused) { Trigger.auto_paused = paused; }
    bool enabled() const { return Trigger.enabled; }

    friend bool operator==(const FlowTriggerViewItem&, const FlowTriggerViewItem&) = default;
};

// One finding of a flow's validation.
struct FlowValidationEntry {
    Q_GADGET
    Q_PROPERTY(QString nodeId READ nodeId WRITE setNodeId FINAL)
    Q_PROPERTY(QString severity READ severity WRITE setSeverity FINAL)
    Q_PROPERTY(QString message READ message WRITE setMessage FINAL)

  public:
    tov::FlowValidationItem Item;

    QString nodeId() const {
        return Item.node_id ? QString::fromStdString(*Item.node_id) : QString();
    }
    void setNodeId(const QString& nodeId) { Item.node_id = nodeId.toStdString(); }
    QString severity() const { return QString::fromStdString(Item.severity); }
    void setSeverity(const QString& severity) { Item.severity = severity.toStdString(); }
    QString message() const { return QString::fromStdString(Item.message); }
    void setMessage(const QString& message) { Item.message = message.toStdString(); }

    friend bool operator==(const FlowValidationEntry&, const FlowValidationEntry&) = default;
};

// The values of a list as faces of type Face over records of type Record.
template <class Face, class Record>
QVariantList FaceList(const std::vector<Record>& records) {
    QVariantList list;
    list.reserve(qsizetype(records.size()));
    for (const Record& record : records) list.append(QVariant::fromValue(Face{record}));
    return list;
}

// The records behind the faces of type Face in a list; other values are left out.
template <class Record, class Face>
std::vector<Record> RecordsOf(const QVariantList& list, Record Face::*record) {
    std::vector<Record> records;
    for (const QVariant& value : list)
        if (value.metaType() == QMetaType::fromType<Face>())
            records.push_back(value.value<Face>().*record);
    return records;
}

}  // namespace brelk::desktop
