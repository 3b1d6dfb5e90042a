#pragma once

// The one way the desktop brings an observable list in line with a new list: in place, by
// position, never moving an item. Items equal at their position stay (with their views);
// others are replaced one by one, new ones appended at the end, surplus ones removed from
// the end.
//
//     CollectionItems::Update(tabs_model, std::span<TabViewModel* const>(tabs));
//
// Equality is the item type's ==: value equality for records, identity for object pointers.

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
};

}  // namespace brelk::desktop
