#pragma once

// The search of the desktop's pickers and filtered lists: the query occurs in either text,
// ignoring case; an empty query matches everything.
//
//     if (PickerSearch::Matches(query, label, preset)) keep(item);

#include <QString>

namespace brelk::desktop {

struct PickerSearch {
    static bool Matches(const QString& query, const QString& first, const QString& second) {
        if (query.isEmpty()) return true;
        return first.contains(query, Qt::CaseInsensitive) ||
               second.contains(query, Qt::CaseInsensitive);
    }
};

}  // namespace brelk::desktop
