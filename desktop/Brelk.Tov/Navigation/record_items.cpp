#include "record_items.hpp"

namespace brelk::desktop {

QVariant SessionViewItem::currentTask() const {
    return View.current_task ? QVariant(QString::fromStdString(*View.current_task)) : QVariant();
}

void SessionViewItem::setCurrentTask(const QVariant& task) {
    if (task.metaType() == QMetaType::fromType<QString>())
        View.current_task = task.toString().toStdString();
    else
        View.current_task.reset();
}

QVariantList SessionViewItem::backgroundTasks() const { return FaceList<SessionTaskItem>(View.background_tasks); }

void SessionViewItem::setBackgroundTasks(const QVariantList& tasks) {
    View.background_tasks = RecordsOf(tasks, &SessionTaskItem::Task);
}

QVariantMap DraftAttachmentItem::image() const {
    return {{QStringLiteral("name"), name()},
            {QStringLiteral("data"), QByteArray(reinterpret_cast<const char*>(Attachment.data.data()),
                                                qsizetype(Attachment.data.size()))}};
}

QVariantList PendingMessageItem::attachments() const { return FaceList<QueuedAttachmentItem>(Message.attachments); }

void PendingMessageItem::setAttachments(const QVariantList& attachments) {
    Message.attachments = RecordsOf(attachments, &QueuedAttachmentItem::Attachment);
}

}  // namespace brelk::desktop
