#pragma once

// An image attached to a draft, made small enough to send: a PNG or JPEG of at most 2560
// pixels on its longer side goes as it is, byte for byte; a larger one is scaled down to 2560
// on that side with a Mitchell filter, turned upright by its orientation tag and encoded
// again in its own format (a JPEG at quality 90).
//
//     Result<Bytes> sent = DraftImage::Prepare(file_bytes, "image/jpeg");   // on a worker
//
// Failures are Input errors with the texts users see: "Image format not recognized." (also
// for data that is not of the format the name says), "The image exceeds 32 megapixels.
// Attach a cropped image.", "Could not read the image." and "Could not save the resized
// image.". The size is read from the header before anything is decoded. Safe on any thread.

#include <QImage>
#include <cstdint>
#include <string_view>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/codec.hpp"

class QPainter;

namespace brelk::desktop {

struct DraftImage {
    static constexpr int kMaxSide = 2560;
    static constexpr std::int64_t kMaxPixels = 32'000'000;

    // `mime` is "image/png" for a PNG; anything else means JPEG.
    static Result<tov::codec::Bytes> Prepare(const tov::codec::Bytes& data, std::string_view mime);
    // Sets the painter up so that a picture stored with the orientation tag (1 to 8; any
    // other value is upright) is drawn upright into a surface of width by height.
    static void Orient(QPainter& painter, int orientation, int width, int height);
    // The picture scaled to width by height with the Mitchell filter (B = C = 1/3), computed
    // on premultiplied pixels so that transparent pixels lend no colour to their neighbours.
    static QImage Resample(const QImage& picture, int width, int height);
    // One side of the scaled picture: round(side * 2560 / longer), halves to even, at least 1.
    static int ScaledSide(std::int64_t side, std::int64_t longer);
};

}  // namespace brelk::desktop
