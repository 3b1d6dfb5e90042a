/*
 * Converts between the wrapped records' C++ strings, vectors and bytes and the Qt values that QML
 * reads.
 */
#include "record_items.hpp"

namespace brelk::desktop {

QString SessionViewItem::currentTask() const {
    return View.current_task ? QString::fromStdString(*View.current_task) : QString();
}

void SessionViewItem::setCurrentTask(const QString& task) {
    if (task.isEmpty())
        View.current_task.reset();
    else
        View.current_task = task.toStdString();
}

QVariantList SessionViewItem::backgroundTasks() const {
    return FaceList<SessionTaskItem>(View.background_tasks);
}

void SessionViewItem::setBackgroundTasks(const QVariantList& tasks) {
    // Replaces the whole vector, so an empty list clears it.
    View.background_tasks = RecordsOf(tasks, &SessionTaskItem::Task);
}

ImageItem DraftAttachmentItem::image() const {
    ImageItem image;
    image.File.name = Attachment.name;
    // Copies the bytes; the explicit size keeps zero bytes inside the picture, and an empty
    // attachment still gives a present Data.
    image.Data = QByteArray(reinterpret_cast<const char*>(Attachment.data.data()),
                            qsizetype(Attachment.data.size()));
    return image;
}

QVariantList PendingMessageItem::attachments() const {
    // Each face holds a copy of its record, so editing one changes the message only after the list
    // is set back.
    return FaceList<QueuedAttachmentItem>(Message.attachments);
}

void PendingMessageItem::setAttachments(const QVariantList& attachments) {
    Message.attachments = RecordsOf(attachments, &QueuedAttachmentItem::Attachment);
}

}  // namespace brelk::desktop
