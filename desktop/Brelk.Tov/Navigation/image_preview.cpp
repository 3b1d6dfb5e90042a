/*
 * Decodes PNG and JPEG pictures to a bounded size. Decode checks the cheap limits first: the byte
 * size, then the format and pixel count through ReadSize, and only then decodes the pixels, at the
 * size ScaledSize works out. SupportsPath stands apart and judges by the file name alone.
 */
#include "image_preview.hpp"

#include <QByteArray>
#include <QIODevice>
#include <QImageReader>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "brelk/desktop/tov_text.hpp"

namespace brelk::desktop {

namespace {

Error invalid_data(std::string_view text) { return Error::parse(std::string(text)); }

// What a decoder may allocate for one picture: 32 megapixels of 32-bit pixels, and room.
constexpr int kAllocationLimitMiB = 160;

}  // namespace

bool ImagePreview::SupportsPath(std::string_view path) {
    std::string extension = std::filesystem::path(path).extension().string();
    // Lowercasing lets "Photo.JPG" match; tolower needs an unsigned char, as a negative value is
    // undefined.
    std::ranges::transform(extension, extension.begin(),
                           [](unsigned char c) { return char(std::tolower(c)); });
    return extension == ".png" || extension == ".jpg" || extension == ".jpeg";
}

Result<QSize> ImagePreview::ReadSize(QIODevice& stream) {
    QImageReader reader(&stream);
    // The format is decided by the content, so a wrongly named file is judged by what it holds.
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    if (format != "png" && format != "jpeg")
        return std::unexpected(invalid_data(TovText::Get(tov_keys::ImageFormatNotRecognized)));
    const QSize size = reader.size();
    if (!size.isValid())
        return std::unexpected(invalid_data(TovText::Get(tov_keys::ImageFormatNotRecognized)));
    // Multiplied in 64 bits: 65536 by 65536 would overflow an int and could slip under the limit.
    if (std::int64_t(size.width()) * std::int64_t(size.height()) > kMaxPixels)
        return std::unexpected(invalid_data(TovText::Get(tov_keys::ImageTooLarge)));
    return size;
}

// Limits the longer side to maxSide, never enlarging, and keeps the proportions: 4000x3000 with
// 2560 gives 2560x1920. The shorter side stays at least 1, so 10000x1 gives 2560x1, not an empty
// size.
QSize ImagePreview::ScaledSize(QSize size, int maxSide) {
    const auto follow = [](int other, int side, int target) {
        return std::max(1, int(std::lround(double(other) * target / side)));
    };
    if (size.width() < size.height()) {
        const int height = std::min(maxSide, size.height());
        return {follow(size.width(), size.height(), height), height};
    }
    const int width = std::min(maxSide, size.width());
    return {width, follow(size.height(), size.width(), width)};
}

Result<QImage> ImagePreview::Decode(QIODevice& stream, int maxSide) {
    if (stream.size() > kMaxBytes)
        return std::unexpected(invalid_data(TovText::Get(tov_keys::ChooseAnImageUpTo32)));
    const Result<QSize> size = ReadSize(stream);
    if (!size) return std::unexpected(size.error());
    // ReadSize has consumed part of the stream; the second reader must start at the beginning
    // again.
    if (!stream.seek(0)) return std::unexpected(Error::io(stream.errorString().toStdString()));
    QImageReader reader(&stream);
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(kAllocationLimitMiB);
    reader.setQuality(100);
    const QSize scaled = ScaledSize(*size, maxSide);
    // Set before read(), so that a decoder able to scale while decoding never builds the full
    // picture.
    if (scaled != *size) reader.setScaledSize(scaled);
    QImage image = reader.read();
    if (image.isNull()) return std::unexpected(invalid_data(reader.errorString().toStdString()));
    // A decoder that ignores the scaled size still hands over the reduced picture.
    if (image.size() != scaled)
        image = image.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

}  // namespace brelk::desktop
