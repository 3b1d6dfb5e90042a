/*
 * Turns one feed row into the texts and flags that a view binds to, and works out which of them to
 * announce when the row changes. Update stores the newer row and drops what was derived from the
 * old one. SetRecovery and SetImages then add the connection state and the message without its
 * image markers. Most getters compute their answer from row_ at each call, while the text, the
 * message text, the readable output and the round changes are kept and have to be renewed with the
 * row. Tool output and refusals are read from JSON text, and whatever does not parse as expected
 * is shown as it came.
 */
#include "feed_row_view_model.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QPointer>
#include <QVariantMap>
#include <chrono>

#include "brelk/desktop/background_task_notice.hpp"
#include "brelk/desktop/round_status.hpp"
#include "brelk/desktop/tov_text_format.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "file_change_item.hpp"
#include "record_items.hpp"
#include "reply_file_links.hpp"
#include "reply_markdown.hpp"
#include "round_feed.hpp"

namespace brelk::desktop {
namespace {

constexpr qsizetype kPreviewLimit = 4096;
// Has to stay below the 4096 units that hasMessagePreview asks for, because displayedMessage reads
// the character at kPreviewLength - 1 without checking the length itself.
constexpr qsizetype kPreviewLength = 512;
const QString kEllipsis = QStringLiteral("\u2026");
const QLatin1String kNoticePrefix("[Brelk Code notification] Background task ");

QString Q(const std::optional<std::string>& text) { return text ? ToQString(*text) : QString(); }

// An absent text, an empty one and one made of ASCII white space are all blank. The range '\t' to
// '\r' covers tab, line feed, vertical tab, form feed and carriage return. Bytes of other Unicode
// spaces count as content.
bool IsBlank(const std::optional<std::string>& text) {
    return !text ||
           std::ranges::all_of(*text, [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// Takes off line ends only, so spaces that belong to the output stay: "a \r\n\n" becomes "a ".
QString TrimEndLines(QString text) {
    while (!text.isEmpty() && (text.back() == u'\r' || text.back() == u'\n')) text.chop(1);
    return text;
}

std::int32_t OrOne(const std::optional<std::int32_t>& n) { return n.value_or(1); }

// What the agent answers the model for a refused command.
const QLatin1String kUserDeclined("The user declined this command.");
const QLatin1String kBlockedPrefix("Blocked by command policy (");
// What may follow the policy's reason in a refusal. The reason is the text between kBlockedPrefix
// and one of these, so both have to match the agent's wording exactly.
const QLatin1String kBlockedEnds[] = {QLatin1String("). Do not attempt"),
                                      QLatin1String("): this action requires")};

// Gives the object only if the text begins with '{' and parses as a whole. The first-character
// test spares ordinary output a conversion and a parse, and it also means that JSON after leading
// white space is treated as plain text.
std::optional<QJsonObject> JsonObjectOf(const std::optional<QString>& text) {
    if (!text || !text->startsWith(u'{')) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

}  // namespace

// The parameter `row` is moved from at once, so the later initializers read row_. This relies on
// row_ being declared before the members made from it.
FeedRowViewModel::FeedRowViewModel(tov::FeedRow row, AnswerCallback answer, QObject* parent)
    : QObject(parent),
      row_(std::move(row)),
      answer_callback_(std::move(answer)),
      message_text_(ToQString(row_.text)),
      output_(FormatOutput(row_.output ? std::optional<QString>(ToQString(*row_.output))
                                       : std::nullopt)),
      round_changes_(PresentRoundChanges(row_)) {
    answer_command_ = new AsyncCommand(
        [this](const QVariant& option, AsyncCommand::Done done) {
            // With no callback or no open question there is nothing to send, but `done` is still
            // called so that the command learns that the run is over.
            if (!answer_callback_ || !permission_id_) return done();
            // The id is read when the user answers, not when the command is made, so the answer
            // goes to the question that the latest Update left open.
            answer_callback_(option.toString().toStdString(), *permission_id_, std::move(done));
        },
        this);
}

// Defined here because the header only declares RoundChangesViewModel, and the unique_ptr needs
// the complete type to delete it.
FeedRowViewModel::~FeedRowViewModel() = default;

// ---- Helpers ------------------------------------------------------------------------------------

bool FeedRowViewModel::IsNotice(const tov::FeedRow& row) {
    if (row.kind != tov::row_kind::user || row.system_instruction) return false;
    // The host's flag decides both ways: a row flagged false is no notice even if its text looks
    // like one. The text is examined only for rows that carry no flag.
    if (row.is_background_task_notice) return *row.is_background_task_notice;
    return BackgroundTaskNotice::IsLegacy(row.text);
}

std::unique_ptr<RoundChangesViewModel> FeedRowViewModel::PresentRoundChanges(
    const tov::FeedRow& row) {
    if (row.kind != tov::row_kind::agent || !row.round_changes) return nullptr;
    const tov::RoundFileChanges& changes = *row.round_changes;
    // An empty net result alone does not hide the changes. If one command still lists a file, the
    // round has something to show and a model is made.
    if (changes.net.empty() && std::ranges::none_of(changes.commands, [](const auto& command) {
            return !command.files.empty();
        }))
        return nullptr;
    return std::make_unique<RoundChangesViewModel>(changes,
                                                   RoundChangesViewModel::CreateHeader(changes));
}

// Tries the shapes in order: an object with an "error" string gives that string, a shell result
// gives its streams, and anything else returns unchanged. For example
// {"stdout":"a\n","stderr":"","exitCode":0} gives "a".
std::optional<QString> FeedRowViewModel::FormatOutput(const std::optional<QString>& text) {
    const std::optional<QJsonObject> parsed = JsonObjectOf(text);
    if (!parsed) return text;
    const QJsonObject& root = *parsed;
    if (const QJsonValue e = root.value(QLatin1String("error")); e.isString()) return e.toString();
    const QJsonValue out = root.value(QLatin1String("stdout"));
    const QJsonValue err = root.value(QLatin1String("stderr"));
    // "exitCode" has only to be present here, whatever its value; FailedExitCode judges the
    // number. Two empty streams give an empty string, so hasOutput is false while hasRawOutput
    // stays true.
    if (root.contains(QLatin1String("exitCode")) && out.isString() && err.isString()) {
        QStringList parts;
        for (const QJsonValue& stream : {out, err}) {
            const QString trimmed = TrimEndLines(stream.toString());
            if (!trimmed.isEmpty()) parts << trimmed;
        }
        return parts.join(u'\n');
    }
    return text;
}

// Expects the raw output, not the result of FormatOutput, which has already dropped the "sandbox"
// field. A missing or non-string field gives an empty note.
QString FeedRowViewModel::SandboxNote(const std::optional<QString>& text) {
    const std::optional<QJsonObject> root = JsonObjectOf(text);
    if (!root || !root->contains(QLatin1String("exitCode"))) return {};
    return root->value(QLatin1String("sandbox")).toString();
}

std::optional<qint64> FeedRowViewModel::FailedExitCode(const std::optional<QString>& text) {
    const std::optional<QJsonObject> root = JsonObjectOf(text);
    if (!root || !root->value(QLatin1String("stdout")).isString() ||
        !root->value(QLatin1String("stderr")).isString())
        return std::nullopt;
    const QJsonValue code = root->value(QLatin1String("exitCode"));
    if (!code.isDouble()) return std::nullopt;
    const double value = code.toDouble();
    // Zero is success, and a number with a fraction such as 1.5 is not an exit code: cast to an
    // integer and back it becomes 1, which differs from the value.
    if (value == 0 || value != static_cast<double>(static_cast<qint64>(value))) return std::nullopt;
    return static_cast<qint64>(value);
}

// Makes the JSON at the end of a notice line readable and keeps its heading. A line ending in `):
// {"stdout":"ok\n","stderr":"","exitCode":0}` becomes the heading up to "):", a line break and
// "ok". Lines without the prefix, or whose JSON gives nothing new, return unchanged.
QString FeedRowViewModel::FormatNoticeLine(const QString& line) {
    if (!line.startsWith(kNoticePrefix)) return line;
    const qsizetype at = line.indexOf(QLatin1String("): {\""));
    if (at < 0) return line;
    // The match starts at ')', so three characters on is the '{' that JsonObjectOf needs first.
    // The heading below takes two, which keeps "):" and drops the space.
    const QString json = line.mid(at + 3);
    const QString formatted = FormatOutput(json).value_or(QString());
    if (formatted.isEmpty() || formatted == json) return line;
    const QString note = SandboxNote(json);
    QString out = line.left(at + 2) + u'\n' + formatted;
    if (!note.isEmpty()) out += QStringLiteral("\n\n") + note;
    return out;
}

// ---- Updates ------------------------------------------------------------------------------------

void FeedRowViewModel::SetPreparedMarkdown(QVariant prepared) {
    prepared_markdown_ = std::move(prepared);
    emit preparedMarkdownChanged();
}

// Takes in the question before the row, because a question can open or close while the row itself
// stays the same. The row's own changes are found by comparing the old version with the new one,
// field by field.
void FeedRowViewModel::Update(const tov::FeedRow& row,
                              const std::optional<tov::Permission>& question) {
    std::optional<std::string> candidate;
    // The session has one open question for all its rows; it belongs to this one only if the row
    // index matches.
    if (question && question->row == row.index) candidate = question->id;
    if (candidate != permission_id_) {
        permission_id_ = candidate;
        // Kept when the question closes, so that the command, directory and description of an
        // answered request can still be shown. permission_id_ is what tells whether it can still
        // be answered.
        if (candidate) last_question_ = question;
        emit questionChanged();
        emit accessibleNameChanged();
    }
    if (const bool asks = question.has_value(); asks != session_asks_) {
        // toolWaiting depends on session_asks_, so it is read before and after the assignment.
        // Rows that are not waiting calls announce nothing when a question opens elsewhere in the
        // session.
        const bool waited = toolWaiting();
        session_asks_ = asks;
        if (waited != toolWaiting()) {
            emit labelChanged();
            emit statusChanged();
            emit accessibleNameChanged();
        }
    }
    // The address test spares a full comparison when the caller hands back this object's own row.
    if (&row == &row_ || row == row_) return;

    const tov::FeedRow old = std::exchange(row_, row);
    if (old.text != row_.text) {
        // The cached text goes before the first signal below, since a handler may read text()
        // while it is being notified. message_text_ still holds the old message until SetImages
        // runs, which is why that call has to follow.
        text_.reset();
        message_stale_ = true;
    }
    // These fields decide what sort of row this is. When that changes, the expanded state belonged
    // to something else, so both sections fold again.
    if (old.kind != row_.kind || old.system_instruction != row_.system_instruction ||
        old.hook_name != row_.hook_name || IsNotice(old) != IsNotice(row_)) {
        instruction_expanded_ = false;
        if (background_notice_expanded_) {
            background_notice_expanded_ = false;
            emit backgroundNoticeExpandedChanged();
            emit backgroundNoticeTextChanged();
        }
        emit natureChanged();
        emit instructionExpandedChanged();
        emit labelChanged();
        emit copyChanged();
    }
    if (old.model != row_.model || old.scheduled != row_.scheduled) emit labelChanged();
    if (old.round_changes != row_.round_changes || old.kind != row_.kind) {
        // Assigning destroys the previous model, so a pointer obtained from RoundChanges() or
        // roundChangesObject() must not be kept across an Update.
        round_changes_ = PresentRoundChanges(row_);
        emit roundChangesChanged();
    }
    if (old.timestamp != row_.timestamp) emit messageTimeChanged();
    // Lists are compared as whole values: a row read again is a new object every time.
    const bool changes_differ = old.changes != row_.changes;
    if (changes_differ) emit changesChanged();
    if (old.text != row_.text) {
        emit textChanged();
        emit copyChanged();
        if (background_notice_expanded_) emit backgroundNoticeTextChanged();
    }
    const bool output_differs = old.output != row_.output;
    if (output_differs) {
        // Parsed once per version of the output and stored before the signal, so bindings that
        // read it on the signal get the new value.
        output_ = FormatOutput(row_.output ? std::optional<QString>(ToQString(*row_.output))
                                           : std::nullopt);
        emit outputChanged();
    }
    if (output_differs || changes_differ) emit hasToolResponseChanged();
    if (old.status != row_.status || old.kind != row_.kind) {
        emit labelChanged();
        emit statusChanged();
        emit showErrorChanged();
        emit showRetryChanged();
    }
    // The service line draws on the kind, status, text and connection flag, so it is announced for
    // any difference in the row instead of testing each of them.
    emit serviceTextChanged();
    emit accessibleNameChanged();
}

// Rebuilds the message text from the row's text, taking out the marker of each image that is
// shown. Whether images may appear depends on isUser, and so on the row that Update stored before.
void FeedRowViewModel::SetImages(const std::optional<std::string>& directory,
                                 const std::vector<tov::FeedImage>& images) {
    const bool may_show_images = directory && isUser();
    // A reply's text is made into the message again only when it changed: a long reply streams
    // in as megabytes of text updated many times.
    if (!may_show_images && !message_stale_ && images_.empty()) return;
    message_stale_ = false;
    QString text = this->text();  // shares the text made for `text`
    std::vector<SentImage> shown;
    if (may_show_images) {
        // Walks from the last image to the first, because removing text shifts everything behind
        // it. With markers at offsets 0 and 12, cutting at 12 first leaves offset 0 right. This
        // needs the images in order of rising offset.
        for (auto it = images.rbegin(); it != images.rend(); ++it) {
            if (!SentImage::Valid(*it, text)) continue;
            shown.push_back(SentImage{*directory, *it});
            // A marker is the name plus two more characters, so a name of 5 characters takes out
            // 7. The length is counted in UTF-16 units after conversion, not in the bytes of the
            // stored name.
            text.remove(it->offset, static_cast<qsizetype>(ToQString(it->name).size()) + 2);
        }
        // The loop collected them backwards; this restores the order in which they were given,
        // which the comparison with images_ relies on as well.
        std::ranges::reverse(shown);
    }
    if (shown != images_) {
        images_ = std::move(shown);
        emit imagesChanged();
    }
    if (text != message_text_) {
        message_text_ = std::move(text);
        emit messageTextChanged();
        emit displayedMessageChanged();
        emit copyChanged();
    }
}

void FeedRowViewModel::SetRecovery(bool connectionFailed, bool repair, bool restored,
                                   std::optional<std::string> providerLabel,
                                   std::optional<std::string> retryKey) {
    if (connectionFailed == connection_failed_ && repair == repair_ && restored == restored_ &&
        providerLabel == provider_label_ && retryKey == retry_key_)
        return;
    provider_label_ = std::move(providerLabel);
    connection_failed_ = connectionFailed;
    if (repair_ != repair) {
        repair_ = repair;
        emit repairChanged();
    }
    if (restored_ != restored) {
        restored_ = restored;
        emit restoredChanged();
    }
    // Stored after repair and restored have been announced, so handlers of those two signals still
    // see the former key. The signals that follow are sent once all five values are in place.
    retry_key_ = std::move(retryKey);
    emit retryKeyChanged();
    emit showErrorChanged();
    emit showRetryChanged();
    emit serviceTextChanged();
    emit accessibleNameChanged();
}

// ---- Properties ---------------------------------------------------------------------------------

// Made once per version of the text: a streamed reply's text is read by several bindings at
// each change, and it can be megabytes long.
QString FeedRowViewModel::text() const {
    if (!text_) text_ = ToQString(row_.text);
    return *text_;
}

QString FeedRowViewModel::replyMarkdown() const { return ReplyFileLinks::Format(text()); }

QString FeedRowViewModel::commandPreview() const {
    const QString trimmed = text().trimmed();
    const qsizetype cr = trimmed.indexOf(u'\r');
    const qsizetype lf = trimmed.indexOf(u'\n');
    // The earlier of the two line breaks. A missing one is -1 and would win a plain minimum, so it
    // is sorted out first.
    const qsizetype brk = cr < 0 ? lf : (lf < 0 ? cr : std::min(cr, lf));
    if (brk < 0) return trimmed;
    QString first = trimmed.left(brk);
    while (!first.isEmpty() && first.back().isSpace()) first.chop(1);
    // Shows that more lines follow: "ls -la  \necho" gives "ls -la …". A command of one line was
    // returned above without the mark.
    return first + QStringLiteral(" \u2026");
}

QString FeedRowViewModel::displayedMessage() const {
    if (!hasMessagePreview() || show_full_message_) return message_text_;
    // If unit 511 is the first half of a surrogate pair, the cut moves one unit back so that the
    // character is left out whole instead of being split.
    const qsizetype take = message_text_.at(kPreviewLength - 1).isHighSurrogate()
                               ? kPreviewLength - 1
                               : kPreviewLength;
    return message_text_.left(take) + kEllipsis;
}

// Update does not touch this flag, so a message the user opened stays open when its text changes.
void FeedRowViewModel::setShowFullMessage(bool show) {
    if (show_full_message_ == show) return;
    show_full_message_ = show;
    emit showFullMessageChanged();
    emit displayedMessageChanged();
}

QVariantList FeedRowViewModel::imagesValue() const {
    QVariantList list;
    for (const SentImage& image : images_)
        list.push_back(QVariant::fromValue(ImageItem{image.Directory, image.File, std::nullopt}));
    return list;
}

bool FeedRowViewModel::isHookFeedback() const {
    return isPrompt() && !row_.system_instruction && !IsNotice(row_) && row_.hook_name &&
           !row_.hook_name->empty();
}

// A user's prompt is what remains once the other sorts of prompt are ruled out. Scheduled prompts
// are not ruled out, so they keep their images and copy action although label() names the timer.
bool FeedRowViewModel::isUser() const {
    return isPrompt() && !isSystemInstruction() && !isBackgroundNotice() && !isHookFeedback() &&
           !isRestartNotice();
}

// The whole text has to equal the host's notice; with one character more, the row is an ordinary
// prompt.
bool FeedRowViewModel::isRestartNotice() const {
    return isPrompt() && !row_.system_instruction && !row_.scheduled && !row_.hook_name &&
           row_.text == tov::kHostRestartNotice;
}

QString FeedRowViewModel::label() const {
    const std::string& kind = row_.kind;
    if (kind == tov::row_kind::user) {
        // The order matters because a row can fit several cases: hook feedback comes before the
        // timer, and the timer before a background notice or a system instruction.
        if (isHookFeedback())
            return TovText::Format(tov_keys::HookFeedbackHeader, Q(row_.hook_name),
                                   OrOne(row_.hook_iteration), OrOne(row_.hook_max_iterations));
        if (row_.scheduled) return TovText::Text(tov_keys::RunSourceTimer);
        if (isBackgroundNotice()) return TovText::Text(tov_keys::BackgroundTaskNotice);
        if (isSystemInstruction()) return TovText::Text(tov_keys::SystemInstruction);
        return TovText::Text(tov_keys::You);
    }
    if (kind == tov::row_kind::agent)
        return IsBlank(row_.model) ? TovText::Text(tov_keys::UnknownModel) : Q(row_.model);
    if (kind == tov::row_kind::tool)
        return TovText::Text(tov_keys::CommandStatusPrefix) + toolStatus();
    if (kind == tov::row_kind::permission) return TovText::Text(tov_keys::AllowCommand);
    if (kind == tov::row_kind::hook) {
        const QString name = Q(row_.hook_name);
        // Counters the host left out are read as 1, so the heading says 1 of 1.
        const std::int32_t i = OrOne(row_.hook_iteration), n = OrOne(row_.hook_max_iterations);
        if (StatusIs("pass")) return TovText::Format(tov_keys::HookPassed, name, i, n);
        if (StatusIs(tov::row_status::failed))
            return TovText::Format(tov_keys::HookFailed, name, i, n);
        if (StatusIs(tov::row_status::cancelled))
            return TovText::Format(tov_keys::HookCancelled, name, i, n);
        if (StatusIs("limit")) return TovText::Format(tov_keys::HookLimitReached, name, i, n);
        // A hook row with no status, or with one not listed above, gets the neutral feedback
        // heading.
        return TovText::Format(tov_keys::HookFeedbackHeader, name, i, n);
    }
    if (kind == tov::row_kind::thinking) return TovText::Text(tov_keys::Thinking);
    if (kind == tov::row_kind::effort) return TovText::Text(tov_keys::ReasoningEffort);
    if (kind == tov::row_kind::model) return TovText::Text(tov_keys::Model);
    if (kind == tov::row_kind::end) return ToQString(RoundStatus::Label(row_.status));
    return TovText::Text(tov_keys::SystemMessage);
}

void FeedRowViewModel::setBackgroundNoticeExpanded(bool expanded) {
    if (background_notice_expanded_ == expanded) return;
    background_notice_expanded_ = expanded;
    emit backgroundNoticeExpandedChanged();
    emit backgroundNoticeTextChanged();
}

// Nothing is formatted while the notice is folded. Each line is handled on its own, as one notice
// text can hold several results.
QString FeedRowViewModel::backgroundNoticeText() const {
    if (!background_notice_expanded_) return {};
    QStringList lines = text().split(u'\n');
    for (QString& line : lines) line = FormatNoticeLine(line);
    return lines.join(u'\n');
}

// A user's message is copied without its image markers, a reply with its markdown as written.
// Other rows give an empty text, which is also how canCopy knows that there is nothing to copy.
QString FeedRowViewModel::copyText() const {
    if (isUser()) return message_text_;
    if (isAgent()) return text();
    return {};
}

QString FeedRowViewModel::copyActionLabel() const {
    if (!canCopy()) return {};
    return isUser() ? TovText::Text(tov_keys::CopyPrompt) : TovText::Text(tov_keys::CopyReply);
}

QString FeedRowViewModel::permissionLabel() const {
    if (StatusIs("allow-once")) return TovText::Text(tov_keys::Allowed);
    if (StatusIs("allow-always")) return TovText::Text(tov_keys::CommandsAlwaysAllowed);
    if (StatusIs("reject-once")) return TovText::Text(tov_keys::Denied);
    if (StatusIs("withdrawn")) return TovText::Text(tov_keys::WithdrawnByAgent);
    return TovText::Text(tov_keys::PermissionRequest);
}

QString FeedRowViewModel::historyLabel() const {
    if (!isPermission()) return label();
    // A permission row without a status is named as finished here, where permissionLabel would
    // still call it a request.
    return row_.status ? permissionLabel() : TovText::Text(tov_keys::PermissionRequestFinished);
}

// Tells a refusal from an ordinary failure by the error text in the output, since both come with
// the status failed or cancelled. `reason` is written only for a blocked call whose error has one
// of the known endings, so the caller has to pass it in empty.
FeedRowViewModel::Refusal FeedRowViewModel::RefusalOf(QString* reason) const {
    if (!StatusIs(tov::row_status::cancelled) && !StatusIs(tov::row_status::failed))
        return Refusal::None;
    const std::optional<QJsonObject> root =
        JsonObjectOf(row_.output ? std::optional(ToQString(*row_.output)) : std::nullopt);
    if (!root) return Refusal::None;
    const QString error = root->value(QLatin1String("error")).toString();
    if (error == kUserDeclined) return Refusal::Denied;
    if (!error.startsWith(kBlockedPrefix)) return Refusal::None;
    if (reason) {
        for (const QLatin1String end : kBlockedEnds) {
            // The search starts behind the prefix. "Blocked by command policy (rm). Do not
            // attempt" gives "rm". The endings are tried in array order, so the first one found
            // wins even if the other stands earlier in the text.
            if (const qsizetype at = error.indexOf(end, kBlockedPrefix.size()); at >= 0) {
                *reason = error.mid(kBlockedPrefix.size(), at - kBlockedPrefix.size()).trimmed();
                break;
            }
        }
    }
    return Refusal::Blocked;
}

QString FeedRowViewModel::toolStatus() const {
    if (StatusIs("completed")) return TovText::Text(tov_keys::Succeeded);
    QString reason;
    // Comes before the plain failed and cancelled cases, because a refused call carries one of
    // those statuses and would otherwise be shown as an error or a cancellation.
    switch (RefusalOf(&reason)) {
        case Refusal::Denied:
            return TovText::Text(tov_keys::Denied);
        case Refusal::Blocked:
            return TovText::Format(
                tov_keys::PolicyTriggeredBy,
                reason.isEmpty() ? TovText::Text(tov_keys::PolicyActionDeny) : reason);
        case Refusal::None:
            break;
    }
    if (StatusIs(tov::row_status::failed)) return TovText::Text(tov_keys::Error);
    if (StatusIs(tov::row_status::cancelled)) return TovText::Text(tov_keys::Cancelled);
    // A call that has not started while the session asks the user waits for the answer.
    if (toolWaiting()) return TovText::Text(tov_keys::WaitingForPermission);
    // Also the answer for a missing or unlisted status when the session is not asking anything.
    return TovText::Text(tov_keys::ToolRunning);
}

bool FeedRowViewModel::interruptedEnd() const noexcept {
    if (row_.kind == tov::row_kind::end)
        return StatusIs(tov::row_status::max_turn_requests) ||
               StatusIs(tov::row_status::max_tokens) || StatusIs(tov::row_status::cancelled);
    return row_.kind == tov::row_kind::hook && StatusIs(tov::row_status::cancelled);
}

QString FeedRowViewModel::retryKey() const { return Q(retry_key_); }

QString FeedRowViewModel::serviceText() const {
    if (isRestartNotice()) return text();
    // Restored access takes precedence over the failed connection, which may still be recorded in
    // the row itself.
    if (restored_)
        return retry_key_ ? TovText::Text(tov_keys::AccessRestoredRetry)
                          : TovText::Text(tov_keys::AccessRestored);
    if (!connection_failed_ && !row_.failed_connection) {
        // The text is left out when it is empty or merely repeats the status; otherwise the line
        // reads "label · text".
        if (row_.text.empty() || (row_.status && row_.text == *row_.status)) return label();
        return label() + QStringLiteral(" · ") + text();
    }
    const QString provider = provider_label_
                                 ? TovText::Format(tov_keys::NamedProvider, Q(provider_label_))
                                 : TovText::Text(tov_keys::UnnamedProvider);
    return TovText::Format(tov_keys::RequestAccessRejected, provider);
}

QString FeedRowViewModel::accessibleName() const {
    if (isSystemInstruction() || isBackgroundNotice()) return label();
    if (row_.kind == tov::row_kind::end || isRestartNotice()) return serviceText();
    // The "allow" wording is used while the question is open. Once permission_id_ is gone, the row
    // is announced by its outcome.
    if (isPermission() && permission_id_)
        return TovText::Text(tov_keys::AllowCommandPrefix) + SpokenText();
    return historyLabel() + QStringLiteral(". ") + SpokenText();
}

QString FeedRowViewModel::SpokenText() const {
    // A reader hears a message as it is shown, without its markdown marks, and only its start:
    // the row's name is announced again each time a streamed reply grows.
    constexpr std::size_t kSpoken = 1000;
    if (isAgent() || isPrompt())
        return QString::fromStdString(ReplyMarkdown::PlainText(row_.text, kSpoken));
    if (row_.text.size() <= kSpoken) return text();
    // The limit counts bytes, so it may fall inside a UTF-8 character. If one takes up bytes 999
    // to 1001, byte 1000 is a continuation byte (10xxxxxx), the cut steps back to 999 and the
    // character is dropped whole.
    std::size_t cut = kSpoken;
    while (cut > 0 && (static_cast<unsigned char>(row_.text[cut]) & 0xC0) == 0x80) --cut;
    return QString::fromUtf8(row_.text.data(), static_cast<qsizetype>(cut)) + QChar(0x2026);
}

QString FeedRowViewModel::messageTime() const {
    return row_.timestamp ? TovText::LocalTime(*row_.timestamp) : QString();
}

QVariantList FeedRowViewModel::changesValue() const {
    return row_.changes ? FileChangeItem::List(*row_.changes) : QVariantList();
}

QString FeedRowViewModel::changeSummary() const {
    if (!hasFileChanges()) return {};
    const auto& changes = *row_.changes;
    QStringList parts;
    // Names at most two files; a third or later one shows as a final ellipsis, as in "a.txt +3 −1
    // · b.txt …".
    for (std::size_t i = 0; i < changes.size() && i < 2; ++i) {
        const tov::FileChange& c = changes[i];
        QString part = ToQString(c.path);
        // The sum is taken in 64 bits so that two large counts cannot overflow a narrower type. A
        // file with no counted lines is listed by its path alone.
        if (std::int64_t(c.added) + c.removed > 0)
            part += QStringLiteral(" +") + QString::number(c.added) + QStringLiteral(" \u2212") +
                    QString::number(c.removed);
        parts << part;
    }
    QString summary = parts.join(QStringLiteral(" \u00B7 "));
    if (changes.size() > 2) summary += QStringLiteral(" \u2026");
    return summary;
}

QString FeedRowViewModel::rawOutput() const { return Q(row_.output); }

QString FeedRowViewModel::sandboxNote() const {
    return SandboxNote(row_.output ? std::optional(ToQString(*row_.output)) : std::nullopt);
}

QString FeedRowViewModel::exitText() const {
    const std::optional<qint64> code =
        FailedExitCode(row_.output ? std::optional(ToQString(*row_.output)) : std::nullopt);
    return code ? TovText::Format(tov_keys::TerminalExited, *code) : QString();
}

QObject* FeedRowViewModel::roundChangesObject() const { return round_changes_.get(); }

// Reads a permission row's text as command, directory and description. "ls\n/home\nx\ny" gives
// "ls", "/home" and "x\ny"; a part that is not there is empty.
QString FeedRowViewModel::TextPart(int part) const {
    const QStringList parts = text().split(u'\n');
    // At most three parts: the third keeps the rest of the text.
    if (part < 2) return part < parts.size() ? parts.at(part) : QString();
    if (parts.size() < 3) return {};
    return parts.mid(2).join(u'\n');
}

QString FeedRowViewModel::commandText() const {
    // The question's own fields are preferred. Splitting the row text is the fallback for a row
    // whose question this object has not seen, and it would cut a command that spans several
    // lines.
    return last_question_ ? ToQString(last_question_->command) : TextPart(0);
}

QString FeedRowViewModel::directoryText() const {
    return last_question_ ? ToQString(last_question_->directory) : TextPart(1);
}

QString FeedRowViewModel::description() const {
    const QString text = last_question_ ? ToQString(last_question_->description) : TextPart(2);
    // 12 is the 9 characters of "Timeout: " plus the 3 of " s.". Without the length test "Timeout:
    // s.", with 11, would match both ends through the space they share.
    if (text.size() >= 12 && text.startsWith(QLatin1String("Timeout: ")) &&
        text.endsWith(QLatin1String(" s."))) {
        bool ok = false;
        // For "Timeout: 30 s.", 14 characters long, this takes 2 from position 9, so "30". If no
        // number results, the description is shown as it came.
        const int seconds = QLocale().toInt(text.mid(9, text.size() - 12).trimmed(), &ok);
        if (ok) return TovText::Format(tov_keys::CommandTimeout, seconds);
    }
    return text;
}

QString FeedRowViewModel::policyReason() const {
    if (!last_question_ || !last_question_->policy_reason || last_question_->policy_reason->empty())
        return QString();
    return TovText::Format(tov_keys::PolicyTriggeredBy, ToQString(*last_question_->policy_reason));
}

}  // namespace brelk::desktop
