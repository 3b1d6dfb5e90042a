#pragma once

// The bounded image decoder of image tabs and attachment thumbnails: PNG and JPEG only (by
// content), at most 32 MiB of data and 32 megapixels, decoded straight at the reduced size.
//
//     if (ImagePreview::SupportsPath(path)) ...           // ".png", ".jpg", ".jpeg", any case
//     Result<QImage> image = ImagePreview::Decode(file, 2560);
//
// The limits are checked from the header before any pixel is decoded. Errors of bad data
// are Parse errors with the texts users see. Safe on any thread.

#include <QImage>
#include <QSize>
#include <cstdint>
#include <string_view>

#include "brelk/common/error.hpp"

class QIODevice;

namespace brelk::desktop {

struct ImagePreview {
    static constexpr std::int64_t kMaxBytes = 33'554'432;
    static constexpr std::int64_t kMaxPixels = 32'000'000;
    // The longer side of a picture in an image tab.
    static constexpr int kTabSide = 2560;

    static bool SupportsPath(std::string_view path);
    // Width and height from the header: "Image format not recognized." unless PNG or JPEG,
    // "The image exceeds 32 megapixels. Attach a cropped image." above the pixel limit.
    static Result<QSize> ReadSize(QIODevice& stream);
    // "Choose an image up to 32 MiB." above the byte limit; then ReadSize; then the picture
    // scaled to at most `maxSide` on its longer side, never enlarged.
    static Result<QImage> Decode(QIODevice& stream, int maxSide);
    // The decoded size of a picture of `size` for `maxSide`.
    static QSize ScaledSize(QSize size, int maxSide);
};

}  // namespace brelk::desktop
