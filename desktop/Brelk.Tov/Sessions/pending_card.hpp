#pragma once

// The feed's card of a message that has not become a feed row yet: one the host holds in the
// session's queue ("Queued"), one just sent that the host has not listed ("Sending…"), or one
// whose send got no answer, so that only the host's next snapshot tells whether it arrived
// ("Not confirmed").
//
//     PendingCard card(message, /*isQueued=*/true);
//     card.accessibleName();   // "Queued: fix it [a.png]"
//
// Two cards are the same feed item when their messages are equal and they are in the same
// state; whether the view shows a system instruction expanded takes no part,
// so the flag survives a refresh that keeps the card.

#include <QObject>
#include <QString>
#include <QStringList>
#include <iosfwd>

#include "brelk/tov_contracts/session_records.hpp"
#include "feed_item.hpp"
#include "record_items.hpp"

namespace brelk::desktop {

class PendingCard final : public QObject, public ISystemInstructionItem {
    Q_OBJECT
    Q_PROPERTY(QString key READ key NOTIFY messageChanged FINAL)
    Q_PROPERTY(bool isQueued READ isQueued WRITE setIsQueued NOTIFY isQueuedChanged FINAL)
    Q_PROPERTY(brelk::desktop::PendingMessageItem message READ messageItem WRITE setMessageItem
                   NOTIFY messageChanged FINAL)
    Q_PROPERTY(bool isSystemInstruction READ isSystemInstruction NOTIFY messageChanged FINAL)
    Q_PROPERTY(bool instructionExpanded READ instructionExpanded WRITE setInstructionExpanded NOTIFY
                   instructionExpandedChanged FINAL)
    Q_PROPERTY(QString text READ text NOTIFY messageChanged FINAL)
    Q_PROPERTY(QString label READ label NOTIFY captionChanged FINAL)
    Q_PROPERTY(QString accessibleName READ accessibleName NOTIFY captionChanged FINAL)
    Q_PROPERTY(QString status READ status NOTIFY isQueuedChanged FINAL)
    // A sent message whose host has not answered for a moment (or not at all): the card says it
    // waits on the host and that the text is kept, and offers to copy it.
    Q_PROPERTY(bool waitsOnHost READ waitsOnHost NOTIFY isQueuedChanged FINAL)
    Q_PROPERTY(QString waitHint READ waitHint NOTIFY isQueuedChanged FINAL)
    Q_PROPERTY(QString preview READ preview NOTIFY messageChanged FINAL)
    Q_PROPERTY(QStringList attachmentNames READ attachmentNames NOTIFY messageChanged FINAL)

  public:
    PendingCard(tov::PendingMessage message, bool isQueued, QObject* parent = nullptr,
                bool isUnconfirmed = false);

    const tov::PendingMessage& Message() const noexcept { return message_; }
    QString key() const;
    bool isQueued() const noexcept { return is_queued_; }
    bool isUnconfirmed() const noexcept { return is_unconfirmed_; }
    PendingMessageItem messageItem() const { return {message_}; }
    // Plain stores of the card's record properties; each announces what reads it.
    void setIsQueued(bool isQueued);
    void setMessageItem(const PendingMessageItem& message);
    bool isSystemInstruction() const noexcept { return message_.system_instruction; }
    bool instructionExpanded() const override { return instruction_expanded_; }
    void setInstructionExpanded(bool expanded) override;

    // The message's text.
    QString text() const override;
    // "System instruction · " and the status.
    QString label() const override;
    // The label for a system instruction; else the status, ": " and the message's preview.
    QString accessibleName() const;
    // "Queued" while the host holds it, "Sending…" before, "Waiting for the host…" once the
    // send has gone a moment without its answer, "Not confirmed" after a send that got none.
    QString status() const;
    bool waitsOnHost() const noexcept { return !is_queued_ && (is_unconfirmed_ || is_slow_); }
    // What the person can do while it waits; empty while it does not.
    QString waitHint() const;
    // The send has gone a moment without its answer. Not part of what the card shows as an item.
    void SetSlow(bool slow);
    // The message's text with the names of its attachments.
    QString preview() const;
    QStringList attachmentNames() const;

    // Whether this card shows that message in that state.
    bool Shows(const tov::PendingMessage& message, bool isQueued,
               bool isUnconfirmed = false) const {
        return is_queued_ == isQueued && is_unconfirmed_ == isUnconfirmed && message_ == message;
    }
    friend bool operator==(const PendingCard& a, const PendingCard& b) {
        return a.Shows(b.message_, b.is_queued_, b.is_unconfirmed_);
    }

  signals:
    void instructionExpandedChanged();
    void isQueuedChanged();
    void messageChanged();
    // The label and the accessible name, which read both the message and the queue state.
    void captionChanged();

  private:
    tov::PendingMessage message_;
    bool is_queued_;
    bool is_unconfirmed_;
    bool is_slow_ = false;
    bool instruction_expanded_ = false;
};

// "PendingCard { Message = …, IsQueued = …, InstructionExpanded = …, Text = …, Label = …,
// AccessibleName = …, Status = … }"; the message by its key and preview.
std::ostream& operator<<(std::ostream& out, const PendingCard& card);

}  // namespace brelk::desktop
