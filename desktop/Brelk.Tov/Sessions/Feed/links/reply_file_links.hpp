#pragma once

// File names in an agent's reply turned into markdown links before the reply is rendered:
// bare paths, paths with a line or column, and code spans that hold exactly one path. The
// link's destination is the path with slashes and every other character escaped; the label
// keeps what the agent wrote, location included. Code blocks, indented lines, existing links,
// images and URLs stay as they are.
//
//     ReplyFileLinks::Format("see src/app.cs:12");       // "see [src/app.cs:12](src/app.cs)"
//     ReplyFileLinks::Format("`report final.txt`");      // "[report
//     final.txt](report%20final.txt)"
//
// Only the first 256 KiB of a reply are looked at, and a reply the expression engine gives up
// on (its match limit) comes back unchanged: no reply can hold up the interface.

#include <QString>

namespace brelk::desktop {

struct ReplyFileLinks {
    // UTF-16 code units looked at; the rest of a longer reply is kept as it is.
    static constexpr qsizetype kMaxScanned = 256 * 1024;

    static QString Format(const QString& text);
    // The destination of a path: backslashes as slashes, each part escaped for a URI.
    static QString Destination(const QString& path);
};

}  // namespace brelk::desktop
