#pragma once

// The one way the desktop brings an observable list in line with a new list: in place, by
// position, never moving an item. Items equal at their position stay (with their views);
// others are replaced one by one, new ones appended at the end, surplus ones removed from
// the end.
//
//     CollectionItems::Update(tabs_model, std::span<TabViewModel* const>(tabs));
//
// Equality is the item type's ==: value equality for records, identity for object pointers.
//
// A window over a longer list (a feed that follows its end) slides instead: Slide first takes
// the items that left the front off at once, or puts the items new in front in at once, and
// then updates by position, so that the items that stay keep their views.
//
//     CollectionItems::Slide(rows_model, std::span<QObject* const>(window));
//
// When most positions would still change (the window jumped), the new items go in at once, as a
// reset: the views drop every item and make those in view, not each of the old ones over again.
//
// An object a list showed and no longer holds goes with Release, not deleteLater: its views let
// go of it only when the list's change reaches them, in deletions of their own posted during the
// same turn of the event loop, and a binding of a view left with a deleted object reads null.
//
//     rows_model.removeLast();
//     CollectionItems::Release(row);   // deleted after the views posted their own deletions

#include <QMetaObject>
#include <QObject>
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <span>

namespace brelk::desktop {

// A list that announces appends, replacements and removals from its end.
template <class L, class T>
concept ObservableCollection = requires(L& list, const L& view, std::size_t i, const T& item) {
    { view.size() } -> std::convertible_to<std::size_t>;
    { view.at(i) } -> std::convertible_to<const T&>;
    list.append(item);
    list.replace(i, item);
    list.removeLast();
};

// A list that can also take items off or put items in at its front, several at once.
template <class L, class T>
concept SlidingCollection = ObservableCollection<L, T> &&
    requires(L& list, std::size_t n, std::span<const T> items) {
    list.removeFirst(n);
    list.prepend(items);
    list.assign(items);
};

struct CollectionItems {
    template <class T, ObservableCollection<T> Target>
    static void Update(Target& target, std::span<const T> source) {
        for (std::size_t i = 0; i < source.size(); ++i) {
            if (i == std::size_t(target.size()))
                target.append(source[i]);
            else if (!(target.at(i) == source[i]))
                target.replace(i, source[i]);
        }
        while (std::size_t(target.size()) > source.size()) target.removeLast();
    }

    template <class T, SlidingCollection<T> Target>
    static void Slide(Target& target, std::span<const T> source) {
        if (target.size() > 0 && !source.empty() && !(target.at(0) == source[0])) {
            if (const std::size_t gone = Find(target, source[0]);
                gone < std::size_t(target.size())) {
                target.removeFirst(gone);
            } else {
                const auto front = std::find(source.begin(), source.end(), target.at(0));
                if (front != source.end())
                    target.prepend(source.first(std::size_t(front - source.begin())));
            }
        }
        if (MostChange(target, source))
            target.assign(source);
        else
            Update(target, source);
    }

    // Deletes an object the lists no longer hold once the deletions its views posted meanwhile
    // are done: at the next turn of the event loop, it posts its own.
    static void Release(QObject* object) {
        QMetaObject::invokeMethod(
            object, [object] { object->deleteLater(); }, Qt::QueuedConnection);
    }

  private:
    // Whether more than half of the positions of the longer list hold another item.
    template <class T, class Target>
    static bool MostChange(const Target& target, std::span<const T> source) {
        const std::size_t shared = std::min(std::size_t(target.size()), source.size());
        if (shared == 0) return false;
        std::size_t changed = 0;
        for (std::size_t i = 0; i < shared; ++i) {
            if (!(target.at(i) == source[i])) ++changed;
        }
        return changed * 2 > std::max(std::size_t(target.size()), source.size());
    }

    // The position of the first item equal to `item`; the size when there is none.
    template <class T, class Target>
    static std::size_t Find(const Target& target, const T& item) {
        std::size_t i = 0;
        while (i < std::size_t(target.size()) && !(target.at(i) == item)) ++i;
        return i;
    }
};

}  // namespace brelk::desktop
