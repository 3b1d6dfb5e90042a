#pragma once

// The markers of what the session feed shows. Every item of a session's display rows is an
// IFeedItem (a row, a folded stretch of calls or thoughts, the activity line, a pending
// card); the items that can show a system instruction are also ISystemInstructionItem and
// share `label`, `text` and `instructionExpanded`.

#include <QString>

namespace brelk::desktop {

class IFeedItem {
  public:
    virtual ~IFeedItem() = default;
};

class ISystemInstructionItem : public IFeedItem {
  public:
    virtual QString label() const = 0;
    virtual QString text() const = 0;
    virtual bool instructionExpanded() const = 0;
    virtual void setInstructionExpanded(bool expanded) = 0;
};

}  // namespace brelk::desktop
