#pragma once

// Property-change streams: a view model reacting to a property of another object. A stream
// gives the property's value when subscribed and again after every change notification; a
// path "outer.inner" follows whichever object the outer property holds at the time (an
// invalid value while it holds none). Two streams combined give the caller's combination of
// the latest values whenever one of them changes value.
//
//     auto sub = PropertyChanges::Observe(shell, "updateReady", [](const QVariant& v) { ... });
//     auto both = PropertyChanges::Combine(tab, "draft", tab, "attachments.count",
//                                          [](const QVariant& draft, const QVariant& count) { ...
//                                          });
//
// The subscription ends with its object. Interface thread only.

#include <QObject>
#include <QVariant>
#include <functional>
#include <memory>

namespace brelk::desktop {

class PropertySubscription {
  public:
    PropertySubscription() = default;
    explicit PropertySubscription(std::shared_ptr<void> relay) : relay_(std::move(relay)) {}

    // Ends the subscription now.
    void Reset() { relay_.reset(); }
    explicit operator bool() const noexcept { return relay_ != nullptr; }

  private:
    std::shared_ptr<void> relay_;
};

struct PropertyChanges {
    using Next = std::function<void(const QVariant& value)>;
    using NextPair = std::function<void(const QVariant& first, const QVariant& second)>;

    // Nothing (an empty subscription) when the object has no such notifying property.
    static PropertySubscription Observe(QObject* object, const char* path, Next next);
    static PropertySubscription Combine(QObject* first, const char* firstPath, QObject* second,
                                        const char* secondPath, NextPair next);
};

}  // namespace brelk::desktop
