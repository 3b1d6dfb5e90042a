#pragma once

// The values of one type in a variant list, as QML hands a typed list to a setter:
//
//     std::vector<NamedOption> options = brelk::desktop::ValuesOf<NamedOption>(list);
//
// Entries of any other type are skipped.

#include <QMetaType>
#include <QVariant>
#include <QVariantList>
#include <vector>

namespace brelk::desktop {

template <class T>
std::vector<T> ValuesOf(const QVariantList& list) {
    std::vector<T> values;
    values.reserve(static_cast<std::size_t>(list.size()));
    for (const QVariant& value : list)
        if (value.metaType() == QMetaType::fromType<T>()) values.push_back(value.value<T>());
    return values;
}

}  // namespace brelk::desktop
