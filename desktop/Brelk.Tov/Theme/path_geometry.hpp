#pragma once

// Path texts of the icons: the SVG path commands M L H V C S Q T A Z, upper case absolute and
// lower case relative, further coordinate groups repeating a command (after M and m as lines),
// commas or blanks between numbers, and a leading F0 (even-odd, the default) or F1 (non-zero)
// for the fill rule.
//
//     auto path = path_geometry::parse(u"F0 M12,1 L23,12 12,23 1,12 Z");   // QPainterPath or error

#include <QPainterPath>
#include <QString>
#include <QStringView>
#include <expected>

namespace brelk::desktop::theme::path_geometry {

std::expected<QPainterPath, QString> parse(QStringView text);

}  // namespace brelk::desktop::theme::path_geometry
