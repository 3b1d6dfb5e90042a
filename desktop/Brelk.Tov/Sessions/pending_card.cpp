#include "pending_card.hpp"

#include <ostream>

#include "brelk/desktop/tov_text_format.hpp"

namespace brelk::desktop {

PendingCard::PendingCard(tov::PendingMessage message, bool isQueued, QObject* parent,
                         bool isUnconfirmed)
    : QObject(parent),
      message_(std::move(message)),
      is_queued_(isQueued),
      is_unconfirmed_(isUnconfirmed) {}

QString PendingCard::key() const { return QString::fromStdString(message_.key); }

void PendingCard::setInstructionExpanded(bool expanded) {
    if (instruction_expanded_ == expanded) return;
    instruction_expanded_ = expanded;
    emit instructionExpandedChanged();
}

void PendingCard::setIsQueued(bool isQueued) {
    if (is_queued_ == isQueued) return;
    is_queued_ = isQueued;
    emit isQueuedChanged();
    emit captionChanged();
}

void PendingCard::setMessageItem(const PendingMessageItem& message) {
    if (message_ == message.Message) return;
    message_ = message.Message;
    emit messageChanged();
    emit captionChanged();
}

QString PendingCard::text() const { return QString::fromStdString(message_.text); }

QString PendingCard::label() const {
    return TovText::Text(tov_keys::SystemInstruction) + QStringLiteral(" \u00B7 ") + status();
}

QString PendingCard::accessibleName() const {
    if (message_.system_instruction) return label();
    return status() + QStringLiteral(": ") + QString::fromStdString(message_.preview());
}

QString PendingCard::preview() const { return QString::fromStdString(message_.preview()); }

QString PendingCard::status() const {
    if (is_queued_) return TovText::Text(tov_keys::Queued);
    if (is_unconfirmed_) return TovText::Text(tov_keys::NotConfirmed);
    return is_slow_ ? TovText::Text(tov_keys::WaitingForHost) : TovText::Text(tov_keys::Sending);
}

QString PendingCard::waitHint() const {
    return waitsOnHost() ? TovText::Text(tov_keys::MessageWaitsOnHost) : QString();
}

void PendingCard::SetSlow(bool slow) {
    if (is_slow_ == slow) return;
    is_slow_ = slow;
    emit isQueuedChanged();
    emit captionChanged();
}

QStringList PendingCard::attachmentNames() const {
    QStringList names;
    for (const tov::QueuedAttachment& attachment : message_.attachments)
        names << QString::fromStdString(attachment.name);
    return names;
}

std::ostream& operator<<(std::ostream& out, const PendingCard& card) {
    return out << "PendingCard { Message = PendingMessage { Key = " << card.Message().key
               << ", Preview = " << card.Message().preview() << " }, IsQueued = " << std::boolalpha
               << card.isQueued() << ", InstructionExpanded = " << card.instructionExpanded()
               << ", Text = " << card.text().toStdString()
               << ", Label = " << card.label().toStdString()
               << ", AccessibleName = " << card.accessibleName().toStdString()
               << ", Status = " << card.status().toStdString() << " }";
}

}  // namespace brelk::desktop
