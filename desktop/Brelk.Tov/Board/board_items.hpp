#pragma once

// The rows of the board tab: one board entry (BoardEntryItem), one peer message
// (PeerMessageItem) and one choice of message target (PeerTargetOption), each turning a host
// record into the texts and flags the row templates show. Every text is plain: the views
// never read markup from it.
//
//     BoardEntryItem row(entry);            // "#12 FACT build is green", folded
//     row.SetExpanded(true);                // announces expanded, showDetail, unfoldLabel
//     PeerMessageItem{message}.RouteLabel() // "Planner → Reviewer"
//
// Interface thread only.

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/tov_contracts/codec.hpp"
#include "brelk/tov_contracts/project_records.hpp"
#include "brelk/tov_contracts/states.hpp"

namespace brelk::desktop {

// The current UTC time; the rows' ages are measured against it.
using BoardClock = std::function<tov::codec::UtcTime()>;
tov::codec::UtcTime BoardNow();

// Whether the text has the form of a session id: 32 lower-case hexadecimal digits.
bool IsSessionIdForm(std::string_view text);

class BoardEntryItem final : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 id READ id CONSTANT FINAL)
    Q_PROPERTY(QString idText READ idText CONSTANT FINAL)
    Q_PROPERTY(QString kind READ kind CONSTANT FINAL)
    Q_PROPERTY(QString summary READ summary CONSTANT FINAL)
    Q_PROPERTY(QString sessionId READ sessionId CONSTANT FINAL)
    Q_PROPERTY(bool hasDetail READ hasDetail CONSTANT FINAL)
    Q_PROPERTY(QString author READ author CONSTANT FINAL)
    Q_PROPERTY(QString authorModel READ authorModel CONSTANT FINAL)
    Q_PROPERTY(bool hasAuthorModel READ hasAuthorModel CONSTANT FINAL)
    Q_PROPERTY(QString ageLabel READ ageLabel CONSTANT FINAL)
    Q_PROPERTY(bool isStale READ isStale CONSTANT FINAL)
    Q_PROPERTY(bool isArchive READ isArchive CONSTANT FINAL)
    Q_PROPERTY(bool isFail READ isFail CONSTANT FINAL)
    Q_PROPERTY(bool isClaim READ isClaim CONSTANT FINAL)
    Q_PROPERTY(bool isFact READ isFact CONSTANT FINAL)
    Q_PROPERTY(bool hasSessionLink READ hasSessionLink CONSTANT FINAL)
    Q_PROPERTY(QString detail READ detail WRITE setDetail NOTIFY detailChanged FINAL)
    Q_PROPERTY(bool expanded READ expanded NOTIFY expandedChanged FINAL)
    Q_PROPERTY(bool showDetail READ showDetail NOTIFY showDetailChanged FINAL)
    Q_PROPERTY(QString unfoldLabel READ unfoldLabel NOTIFY unfoldLabelChanged FINAL)
    // "#<id> <kind> <summary>": how assistive technology names the entry's card.
    Q_PROPERTY(QString accessibleName READ accessibleName CONSTANT FINAL)

  public:
    explicit BoardEntryItem(tov::BoardEntry entry, BoardClock now = BoardNow,
                            QObject* parent = nullptr);

    const tov::BoardEntry& Entry() const noexcept { return entry_; }
    qint64 id() const noexcept { return entry_.id; }
    QString idText() const;
    QString kind() const;
    QString summary() const;
    QString sessionId() const;
    bool hasDetail() const noexcept { return entry_.has_detail; }
    // The author title unless blank, with the session's mark when other sessions share the
    // title (SessionNames); else the session id when there is one (even an empty one); else
    // "User".
    QString author() const;
    void SetAuthorMark(QString mark) { author_mark_ = std::move(mark); }
    QString authorModel() const;
    bool hasAuthorModel() const;
    QString ageLabel() const;
    bool isStale() const noexcept { return entry_.freshness == "stale"; }
    bool isArchive() const noexcept { return entry_.freshness == "archive"; }
    bool isFail() const noexcept { return entry_.kind == tov::board_kind::fail; }
    bool isClaim() const noexcept { return entry_.kind == tov::board_kind::claim; }
    bool isFact() const noexcept { return entry_.kind == tov::board_kind::fact; }
    // A session that can be opened wrote it: a non-blank id other than "user" in any case.
    bool hasSessionLink() const;
    QString accessibleName() const;

    const std::optional<std::string>& Detail() const noexcept { return detail_; }
    QString detail() const;
    void SetDetail(std::optional<std::string> detail);
    void setDetail(const QString& detail) { SetDetail(detail.toStdString()); }
    bool expanded() const noexcept { return expanded_; }
    void SetExpanded(bool expanded);
    bool showDetail() const;
    QString unfoldLabel() const;

  signals:
    void detailChanged();
    void expandedChanged();
    void showDetailChanged();
    void unfoldLabelChanged();

  private:
    tov::BoardEntry entry_;
    BoardClock now_;
    std::optional<std::string> detail_;
    bool expanded_ = false;
    QString author_mark_;
};

// One peer message as its row shows it; equal when the messages are equal field by field.
struct PeerMessageItem {
    Q_GADGET
    Q_PROPERTY(qint64 id READ id CONSTANT FINAL)
    Q_PROPERTY(QString idText READ idText CONSTANT FINAL)
    Q_PROPERTY(bool isDirect READ isDirect CONSTANT FINAL)
    Q_PROPERTY(QString badge READ badge CONSTANT FINAL)
    Q_PROPERTY(QString fromLabel READ fromLabel CONSTANT FINAL)
    Q_PROPERTY(QString routeLabel READ routeLabel CONSTANT FINAL)
    Q_PROPERTY(QString timeLabel READ timeLabel CONSTANT FINAL)
    Q_PROPERTY(QString body READ body CONSTANT FINAL)

  public:
    tov::PeerMessage Message;
    // The marks of the sender and the target among sessions of equal titles (SessionNames);
    // empty when their titles are their own.
    QString FromMark;
    QString ToMark;

    qint64 id() const noexcept { return Message.id; }
    QString idText() const;
    bool isDirect() const;
    // "DM" or "Channel".
    QString badge() const;
    // The sender's title and mark unless the title is blank, else its session id.
    QString fromLabel() const;
    // The sender, and for a direct message " → " and the target's title and mark (when present,
    // even empty) or id.
    QString routeLabel() const;
    // The creation time in the machine's time zone, "HH:mm:ss".
    QString timeLabel() const;
    QString body() const;

    friend bool operator==(const PeerMessageItem&, const PeerMessageItem&) = default;
};

// A message target: a session, or the project channel when the session id is none.
struct PeerTargetOption {
    Q_GADGET
    Q_PROPERTY(QString label READ label CONSTANT FINAL)
    Q_PROPERTY(QString sessionId READ sessionId CONSTANT FINAL)

  public:
    std::optional<std::string> SessionId;
    std::string Label;

    // "Project channel".
    static PeerTargetOption Channel();
    // "DM → <title>".
    static PeerTargetOption Session(const std::string& id, const std::string& title);

    QString label() const;
    QString sessionId() const;
    friend bool operator==(const PeerTargetOption&, const PeerTargetOption&) = default;
};

}  // namespace brelk::desktop
