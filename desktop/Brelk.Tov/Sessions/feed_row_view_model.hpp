#pragma once

// One row of a session's feed as the feed shows it: its heading, tool and permission status
// texts, the permission question it asks, the line of a round end, a long message's preview,
// copy texts, a summary of changed files, readable tool output and background-task notices.
// The object lives while its row stays in the window; every newer version of the row goes
// through Update (then SetRecovery and SetImages), which announces exactly what changed, so
// that sections the view expanded stay expanded.
//
//     FeedRowViewModel row(feed_row, answer);   // answer(option, permission id)
//     row.Update(newer, session.question);
//     row.label();                               // "Command · Running"
//
// Kinds and statuses are the host's plain texts, compared exactly. Interface thread only.

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async_command.hpp"
#include "brelk/tov_contracts/feed_row.hpp"
#include "brelk/tov_contracts/session_records.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "feed_item.hpp"
#include "sent_image.hpp"

namespace brelk::desktop {

class RoundChangesViewModel;

class FeedRowViewModel final : public QObject, public ISystemInstructionItem {
    Q_OBJECT
    Q_PROPERTY(QString text READ text NOTIFY textChanged FINAL)
    Q_PROPERTY(QString replyMarkdown READ replyMarkdown NOTIFY textChanged FINAL)
    Q_PROPERTY(QString commandPreview READ commandPreview NOTIFY textChanged FINAL)
    Q_PROPERTY(QString messageText READ messageText NOTIFY messageTextChanged FINAL)
    // The blocks of a long reply's text made with its page, for its document (a
    // PreparedMarkdown); empty when none were.
    Q_PROPERTY(QVariant preparedMarkdown READ preparedMarkdown NOTIFY preparedMarkdownChanged FINAL)
    Q_PROPERTY(bool hasMessagePreview READ hasMessagePreview NOTIFY messageTextChanged FINAL)
    Q_PROPERTY(QString displayedMessage READ displayedMessage NOTIFY displayedMessageChanged FINAL)
    Q_PROPERTY(bool showFullMessage READ showFullMessage WRITE setShowFullMessage NOTIFY
                   showFullMessageChanged FINAL)
    // ImageItem values.
    Q_PROPERTY(QVariantList images READ imagesValue NOTIFY imagesChanged FINAL)
    Q_PROPERTY(QString label READ label NOTIFY labelChanged FINAL)
    Q_PROPERTY(bool isPrompt READ isPrompt NOTIFY natureChanged FINAL)
    Q_PROPERTY(bool isUser READ isUser NOTIFY natureChanged FINAL)
    Q_PROPERTY(bool isSystemInstruction READ isSystemInstruction NOTIFY natureChanged FINAL)
    Q_PROPERTY(bool isBackgroundNotice READ isBackgroundNotice NOTIFY natureChanged FINAL)
    Q_PROPERTY(bool isHookFeedback READ isHookFeedback NOTIFY natureChanged FINAL)
    Q_PROPERTY(bool isThinking READ isThinking NOTIFY natureChanged FINAL)
    Q_PROPERTY(bool isAgent READ isAgent NOTIFY natureChanged FINAL)
    Q_PROPERTY(bool isTool READ isTool NOTIFY natureChanged FINAL)
    Q_PROPERTY(bool isPermission READ isPermission NOTIFY natureChanged FINAL)
    Q_PROPERTY(bool instructionExpanded READ instructionExpanded WRITE setInstructionExpanded NOTIFY
                   instructionExpandedChanged FINAL)
    Q_PROPERTY(bool toolExpanded MEMBER tool_expanded_ FINAL)
    Q_PROPERTY(bool roundChangesExpanded MEMBER round_changes_expanded_ FINAL)
    Q_PROPERTY(bool backgroundNoticeExpanded READ backgroundNoticeExpanded WRITE
                   setBackgroundNoticeExpanded NOTIFY backgroundNoticeExpandedChanged FINAL)
    Q_PROPERTY(QString backgroundNoticeText READ backgroundNoticeText NOTIFY
                   backgroundNoticeTextChanged FINAL)
    Q_PROPERTY(QString copyText READ copyText NOTIFY copyChanged FINAL)
    Q_PROPERTY(bool canCopy READ canCopy NOTIFY copyChanged FINAL)
    Q_PROPERTY(QString copyActionLabel READ copyActionLabel NOTIFY copyChanged FINAL)
    Q_PROPERTY(QString permissionLabel READ permissionLabel NOTIFY statusChanged FINAL)
    Q_PROPERTY(QString toolStatus READ toolStatus NOTIFY statusChanged FINAL)
    Q_PROPERTY(bool toolFailed READ toolFailed NOTIFY statusChanged FINAL)
    Q_PROPERTY(bool toolCompleted READ toolCompleted NOTIFY statusChanged FINAL)
    Q_PROPERTY(bool toolCancelled READ toolCancelled NOTIFY statusChanged FINAL)
    // The call has not started and the session waits for the user's answer.
    Q_PROPERTY(bool toolWaiting READ toolWaiting NOTIFY statusChanged FINAL)
    Q_PROPERTY(bool interruptedEnd READ interruptedEnd NOTIFY statusChanged FINAL)
    Q_PROPERTY(bool isRoundError READ isRoundError NOTIFY statusChanged FINAL)
    Q_PROPERTY(bool isHookError READ isHookError NOTIFY statusChanged FINAL)
    Q_PROPERTY(bool showError READ showError NOTIFY showErrorChanged FINAL)
    Q_PROPERTY(bool showRetry READ showRetry NOTIFY showRetryChanged FINAL)
    Q_PROPERTY(QString retryKey READ retryKey NOTIFY retryKeyChanged FINAL)
    Q_PROPERTY(bool repair READ repair NOTIFY repairChanged FINAL)
    Q_PROPERTY(bool restored READ restored NOTIFY restoredChanged FINAL)
    Q_PROPERTY(QString serviceText READ serviceText NOTIFY serviceTextChanged FINAL)
    Q_PROPERTY(QString accessibleName READ accessibleName NOTIFY accessibleNameChanged FINAL)
    Q_PROPERTY(QString messageTime READ messageTime NOTIFY messageTimeChanged FINAL)
    Q_PROPERTY(QVariantList changes READ changesValue NOTIFY changesChanged FINAL)
    Q_PROPERTY(QString changeSummary READ changeSummary NOTIFY changesChanged FINAL)
    Q_PROPERTY(bool hasFileChanges READ hasFileChanges NOTIFY changesChanged FINAL)
    Q_PROPERTY(QString rawOutput READ rawOutput NOTIFY outputChanged FINAL)
    Q_PROPERTY(bool hasRawOutput READ hasRawOutput NOTIFY outputChanged FINAL)
    Q_PROPERTY(QString output READ output NOTIFY outputChanged FINAL)
    Q_PROPERTY(bool hasOutput READ hasOutput NOTIFY outputChanged FINAL)
    // "Exited (N)" for a command that ended with another exit code than 0; empty otherwise.
    Q_PROPERTY(QString exitText READ exitText NOTIFY outputChanged FINAL)
    Q_PROPERTY(QString sandboxNote READ sandboxNote NOTIFY outputChanged FINAL)
    Q_PROPERTY(bool hasToolResponse READ hasToolResponse NOTIFY hasToolResponseChanged FINAL)
    Q_PROPERTY(QObject* roundChanges READ roundChangesObject NOTIFY roundChangesChanged FINAL)
    Q_PROPERTY(bool hasRoundChanges READ hasRoundChanges NOTIFY roundChangesChanged FINAL)
    Q_PROPERTY(bool canAnswer READ canAnswer NOTIFY questionChanged FINAL)
    Q_PROPERTY(bool canAllowAlways READ canAllowAlways NOTIFY questionChanged FINAL)
    Q_PROPERTY(QString commandText READ commandText NOTIFY questionChanged FINAL)
    Q_PROPERTY(QString directoryText READ directoryText NOTIFY questionChanged FINAL)
    Q_PROPERTY(QString description READ description NOTIFY questionChanged FINAL)
    Q_PROPERTY(QString policyReason READ policyReason NOTIFY questionChanged FINAL)
    Q_PROPERTY(bool hasPolicyReason READ hasPolicyReason NOTIFY questionChanged FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* answer READ answer CONSTANT FINAL)

  public:
    // Answers the open question of the row: (option, permission id), then done.
    using AnswerCallback = std::function<void(
        const std::string& option, const std::string& permissionId, std::function<void()> done)>;

    explicit FeedRowViewModel(tov::FeedRow row, AnswerCallback answer = {},
                              QObject* parent = nullptr);
    ~FeedRowViewModel() override;

    // ---- Updates ----------------------------------------------------------------------------
    // A newer version of the row and the session's open question.
    void Update(const tov::FeedRow& row, const std::optional<tov::Permission>& question);
    // The blocks made ahead for the row's text; set before the text they are of.
    void SetPreparedMarkdown(QVariant prepared);
    // The images shown with a user message, found in the agent's session folder.
    void SetImages(const std::optional<std::string>& directory,
                   const std::vector<tov::FeedImage>& images);
    void SetRecovery(bool connectionFailed, bool repair, bool restored,
                     std::optional<std::string> providerLabel, std::optional<std::string> retryKey);

    // ---- Helpers ----------------------------------------------------------------------------
    static bool IsNotice(const tov::FeedRow& row);
    static std::unique_ptr<RoundChangesViewModel> PresentRoundChanges(const tov::FeedRow& row);
    // Tool output made readable: a shell result as its streams, an error object as its text.
    static std::optional<QString> FormatOutput(const std::optional<QString>& text);
    // Why the sandbox stopped a shell command's write, as the agent reported it beside the
    // command's own streams; empty without one.
    static QString SandboxNote(const std::optional<QString>& text);
    static QString FormatNoticeLine(const QString& line);
    // The exit code of a shell result that did not end with 0; none for anything else.
    static std::optional<qint64> FailedExitCode(const std::optional<QString>& text);

    // ---- The row ----------------------------------------------------------------------------
    const tov::FeedRow& Row() const noexcept { return row_; }
    std::int32_t Index() const noexcept { return row_.index; }
    const std::string& Kind() const noexcept { return row_.kind; }
    const std::vector<SentImage>& Images() const noexcept { return images_; }
    const std::optional<std::string>& PermissionId() const noexcept { return permission_id_; }
    const std::optional<tov::Permission>& LastQuestion() const noexcept { return last_question_; }
    const std::optional<std::string>& ProviderLabel() const noexcept { return provider_label_; }
    bool ConnectionFailed() const noexcept { return connection_failed_; }
    RoundChangesViewModel* RoundChanges() const noexcept { return round_changes_.get(); }

    QString text() const override;
    // The text with the file names it mentions as links.
    QString replyMarkdown() const;
    QString commandPreview() const;
    const QString& messageText() const noexcept { return message_text_; }
    const QVariant& preparedMarkdown() const noexcept { return prepared_markdown_; }
    bool hasMessagePreview() const noexcept { return message_text_.size() > 4096; }
    QString displayedMessage() const;
    bool showFullMessage() const noexcept { return show_full_message_; }
    void setShowFullMessage(bool show);
    QVariantList imagesValue() const;
    QString label() const override;
    bool isPrompt() const noexcept { return row_.kind == tov::row_kind::user; }
    bool isSystemInstruction() const noexcept { return isPrompt() && row_.system_instruction; }
    bool isBackgroundNotice() const { return IsNotice(row_); }
    // The continuation the host sent on its own after it restarted mid-round: a note of the
    // program's, shown as one of its lines, not as the user's prompt.
    bool isRestartNotice() const;
    bool isHookFeedback() const;
    bool isUser() const;
    bool isAgent() const noexcept { return row_.kind == tov::row_kind::agent; }
    bool isTool() const noexcept { return row_.kind == tov::row_kind::tool; }
    bool isPermission() const noexcept { return row_.kind == tov::row_kind::permission; }
    bool isThinking() const noexcept { return row_.kind == tov::row_kind::thinking; }
    bool instructionExpanded() const override { return instruction_expanded_; }
    // A plain flag of the view: setting it announces nothing.
    void setInstructionExpanded(bool expanded) override { instruction_expanded_ = expanded; }
    bool backgroundNoticeExpanded() const noexcept { return background_notice_expanded_; }
    void setBackgroundNoticeExpanded(bool expanded);
    QString backgroundNoticeText() const;
    QString copyText() const;
    bool canCopy() const { return !copyText().isEmpty(); }
    QString copyActionLabel() const;
    QString permissionLabel() const;
    QString historyLabel() const;
    QString toolStatus() const;
    bool toolFailed() const noexcept { return StatusIs(tov::row_status::failed); }
    bool toolCompleted() const noexcept { return StatusIs("completed"); }
    bool toolCancelled() const noexcept { return StatusIs(tov::row_status::cancelled); }
    bool toolWaiting() const noexcept {
        return isTool() && session_asks_ && (!row_.status || StatusIs("pending"));
    }
    bool interruptedEnd() const noexcept;
    bool successfulEnd() const noexcept { return IsSuccessfulEnd(row_); }
    // A round that ended with its answer: no feed shows such an end as a row of its own.
    static bool IsSuccessfulEnd(const tov::FeedRow& row) noexcept {
        return row.kind == tov::row_kind::end && row.status &&
               *row.status == tov::row_status::end_turn;
    }
    bool isRoundError() const noexcept {
        return row_.kind == tov::row_kind::end && StatusIs(tov::row_status::error);
    }
    bool isHookError() const noexcept {
        return row_.kind == tov::row_kind::hook && StatusIs(tov::row_status::failed);
    }
    bool showError() const noexcept { return (isRoundError() || isHookError()) && !restored_; }
    bool showRetry() const noexcept { return retry_key_.has_value(); }
    QString retryKey() const;
    bool repair() const noexcept { return repair_; }
    bool restored() const noexcept { return restored_; }
    QString serviceText() const;
    QString accessibleName() const;
    // The row's text as a reader hears it: a message rendered without marks, at most 1,000
    // bytes of it.
    QString SpokenText() const;
    QString messageTime() const;
    QVariantList changesValue() const;
    QString changeSummary() const;
    bool hasFileChanges() const noexcept { return row_.changes && !row_.changes->empty(); }
    QString rawOutput() const;
    bool hasRawOutput() const noexcept { return row_.output && !row_.output->empty(); }
    QString output() const { return output_.value_or(QString()); }
    bool hasOutput() const noexcept { return output_ && !output_->isEmpty(); }
    QString exitText() const;
    QString sandboxNote() const;
    bool hasToolResponse() const noexcept { return hasRawOutput() || hasFileChanges(); }
    QObject* roundChangesObject() const;
    bool hasRoundChanges() const noexcept { return round_changes_ != nullptr; }
    bool canAnswer() const noexcept { return permission_id_.has_value(); }
    bool canAllowAlways() const noexcept { return !last_question_ || last_question_->allow_always; }
    QString commandText() const;
    QString directoryText() const;
    QString description() const;
    QString policyReason() const;
    bool hasPolicyReason() const { return !policyReason().isNull(); }
    AsyncCommand* answer() const noexcept { return answer_command_; }

    // The same as accessibleName.
    QString ToString() const { return accessibleName(); }

  signals:
    void textChanged();
    void preparedMarkdownChanged();
    void messageTextChanged();
    void displayedMessageChanged();
    void showFullMessageChanged();
    void imagesChanged();
    void labelChanged();
    void natureChanged();
    void instructionExpandedChanged();
    void backgroundNoticeExpandedChanged();
    void backgroundNoticeTextChanged();
    void copyChanged();
    void statusChanged();
    void showErrorChanged();
    void showRetryChanged();
    void retryKeyChanged();
    void repairChanged();
    void restoredChanged();
    void serviceTextChanged();
    void accessibleNameChanged();
    void messageTimeChanged();
    void changesChanged();
    void outputChanged();
    void hasToolResponseChanged();
    void roundChangesChanged();
    void questionChanged();

  private:
    QVariant prepared_markdown_;
    bool StatusIs(std::string_view status) const noexcept {
        return row_.status && *row_.status == status;
    }
    // The row text split at '\n' into at most three parts.
    QString TextPart(int part) const;
    // The readable error of a refused call: the user's "no", or the command policy's reason.
    enum class Refusal { None, Denied, Blocked };
    Refusal RefusalOf(QString* reason = nullptr) const;

    tov::FeedRow row_;
    mutable std::optional<QString> text_;  // row_.text as shown, made when first read
    AnswerCallback answer_callback_;
    AsyncCommand* answer_command_;
    QString message_text_;
    bool message_stale_ = false;  // row_.text changed since message_text_ was made
    std::vector<SentImage> images_;
    std::optional<QString> output_;
    std::unique_ptr<RoundChangesViewModel> round_changes_;
    std::optional<std::string> permission_id_;
    std::optional<tov::Permission> last_question_;
    // The session has an open permission question: a call that has not started waits for it.
    bool session_asks_ = false;
    std::optional<std::string> provider_label_;
    bool connection_failed_ = false;
    std::optional<std::string> retry_key_;
    bool repair_ = false;
    bool restored_ = false;
    bool show_full_message_ = false;
    bool background_notice_expanded_ = false;
    bool instruction_expanded_ = false;
    bool tool_expanded_ = false;
    bool round_changes_expanded_ = false;
};

}  // namespace brelk::desktop
