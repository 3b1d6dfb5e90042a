#include "draft_image.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImageIOHandler>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "brelk/desktop/tov_text.hpp"

namespace brelk::desktop {
namespace {

// What a decoder may allocate for one picture: 32 megapixels of 32-bit pixels, and room.
constexpr int kAllocationLimitMiB = 160;
// Filter weights in fixed point.
constexpr int kWeightBits = 14;
constexpr int kWeightOne = 1 << kWeightBits;

std::unexpected<Error> Refuse(tov_keys::Key<0> key) {
    return std::unexpected(Error::input(std::string(TovText::Get(key))));
}

// The EXIF orientation the reader found (1 when there is none).
int OrientationOf(QImageIOHandler::Transformations t) {
    switch (t.toInt()) {
        case QImageIOHandler::TransformationMirror:
            return 2;
        case QImageIOHandler::TransformationRotate180:
            return 3;
        case QImageIOHandler::TransformationFlip:
            return 4;
        case QImageIOHandler::TransformationFlipAndRotate90:
            return 5;
        case QImageIOHandler::TransformationRotate90:
            return 6;
        case QImageIOHandler::TransformationMirrorAndRotate90:
            return 7;
        case QImageIOHandler::TransformationRotate270:
            return 8;
        default:
            return 1;
    }
}

// The Mitchell–Netravali cubic with B = C = 1/3.
double Mitchell(double x) {
    constexpr double B = 1.0 / 3.0;
    constexpr double C = 1.0 / 3.0;
    x = std::abs(x);
    if (x < 1.0)
        return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) /
               6.0;
    if (x < 2.0)
        return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x +
                (8 * B + 24 * C)) /
               6.0;
    return 0.0;
}

// For each output position along one axis: the first input position and the fixed-point
// weights of the inputs from there on, summing to one.
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<int> offset;
    std::vector<int> weights;
};

Taps TapsFor(int in, int out) {
    Taps taps;
    const double scale = double(in) / double(out);
    const double stretch = std::max(1.0, scale);
    const double radius = 2.0 * stretch;
    std::vector<double> raw;
    for (int i = 0; i < out; ++i) {
        const double centre = (i + 0.5) * scale - 0.5;
        const int from = std::max(0, int(std::ceil(centre - radius)));
        const int to = std::min(in - 1, int(std::floor(centre + radius)));
        raw.clear();
        double sum = 0;
        for (int j = from; j <= to; ++j) {
            const double w = Mitchell((j - centre) / stretch);
            raw.push_back(w);
            sum += w;
        }
        taps.first.push_back(from);
        taps.count.push_back(int(raw.size()));
        taps.offset.push_back(int(taps.weights.size()));
        // Normalised in fixed point; what rounding leaves goes to the largest weight.
        int total = 0;
        std::size_t largest = 0;
        for (std::size_t k = 0; k < raw.size(); ++k) {
            const int w = int(std::lround(raw[k] / sum * kWeightOne));
            taps.weights.push_back(w);
            total += w;
            if (raw[k] > raw[largest]) largest = k;
        }
        if (!raw.empty()) taps.weights[taps.offset.back() + largest] += kWeightOne - total;
    }
    return taps;
}

inline std::uint8_t Clamp(std::int64_t sum) {
    const std::int64_t v = (sum + kWeightOne / 2) >> kWeightBits;
    return std::uint8_t(std::clamp<std::int64_t>(v, 0, 255));
}

// Premultiplied colour never exceeds its alpha.
inline QRgb Pixel(std::uint8_t a, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return qRgba(std::min(r, a), std::min(g, a), std::min(b, a), a);
}

// Filters the rows of `in` from its width to `width`.
QImage Horizontal(const QImage& in, int width) {
    QImage out(width, in.height(), QImage::Format_ARGB32_Premultiplied);
    const Taps taps = TapsFor(in.width(), width);
    for (int y = 0; y < in.height(); ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(in.constScanLine(y));
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < width; ++x) {
            std::int64_t a = 0, r = 0, g = 0, b = 0;
            const int* w = &taps.weights[std::size_t(taps.offset[x])];
            const QRgb* p = src + taps.first[x];
            for (int k = 0; k < taps.count[x]; ++k) {
                a += std::int64_t(w[k]) * qAlpha(p[k]);
                r += std::int64_t(w[k]) * qRed(p[k]);
                g += std::int64_t(w[k]) * qGreen(p[k]);
                b += std::int64_t(w[k]) * qBlue(p[k]);
            }
            dst[x] = Pixel(Clamp(a), Clamp(r), Clamp(g), Clamp(b));
        }
    }
    return out;
}

// Filters the columns of `in` from its height to `height`.
QImage Vertical(const QImage& in, int height) {
    QImage out(in.width(), height, QImage::Format_ARGB32_Premultiplied);
    const Taps taps = TapsFor(in.height(), height);
    std::vector<std::int64_t> sums(std::size_t(in.width()) * 4);
    for (int y = 0; y < height; ++y) {
        std::ranges::fill(sums, 0);
        for (int k = 0; k < taps.count[y]; ++k) {
            const std::int64_t w = taps.weights[std::size_t(taps.offset[y] + k)];
            const auto* src = reinterpret_cast<const QRgb*>(in.constScanLine(taps.first[y] + k));
            for (int x = 0; x < in.width(); ++x) {
                std::int64_t* s = &sums[std::size_t(x) * 4];
                s[0] += w * qAlpha(src[x]);
                s[1] += w * qRed(src[x]);
                s[2] += w * qGreen(src[x]);
                s[3] += w * qBlue(src[x]);
            }
        }
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < in.width(); ++x) {
            const std::int64_t* s = &sums[std::size_t(x) * 4];
            dst[x] = Pixel(Clamp(s[0]), Clamp(s[1]), Clamp(s[2]), Clamp(s[3]));
        }
    }
    return out;
}

}  // namespace

int DraftImage::ScaledSide(std::int64_t side, std::int64_t longer) {
    const double scaled = std::nearbyint(double(side) * kMaxSide / double(longer));
    if (scaled >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return std::max(1, int(scaled));
}

void DraftImage::Orient(QPainter& painter, int orientation, int width, int height) {
    switch (orientation) {
        case 2:
            painter.translate(width, 0);
            painter.scale(-1, 1);
            break;
        case 3:
            painter.translate(width, height);
            painter.rotate(180);
            break;
        case 4:
            painter.translate(0, height);
            painter.scale(1, -1);
            break;
        case 5:
            painter.rotate(90);
            painter.scale(1, -1);
            break;
        case 6:
            painter.translate(width, 0);
            painter.rotate(90);
            break;
        case 7:
            painter.translate(width, height);
            painter.rotate(90);
            painter.scale(-1, 1);
            break;
        case 8:
            painter.translate(0, height);
            painter.rotate(-90);
            break;
        default:
            break;
    }
}

QImage DraftImage::Resample(const QImage& picture, int width, int height) {
    QImage in = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The axis that shrinks more goes first, so the second pass has less to do.
    const double across = double(in.width()) / width;
    const double down = double(in.height()) / height;
    if (across >= down) {
        if (in.width() != width) in = Horizontal(in, width);
        if (in.height() != height) in = Vertical(in, height);
    } else {
        if (in.height() != height) in = Vertical(in, height);
        if (in.width() != width) in = Horizontal(in, width);
    }
    return in;
}

Result<tov::codec::Bytes> DraftImage::Prepare(const tov::codec::Bytes& data,
                                              std::string_view mime) {
    const bool png = mime == "image/png";
    const QByteArray expected = png ? QByteArrayLiteral("png") : QByteArrayLiteral("jpeg");
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()),
                                                     static_cast<qsizetype>(data.size()));
    QBuffer stream;
    stream.setData(bytes);
    if (!stream.open(QIODevice::ReadOnly)) return Refuse(tov_keys::ImageFormatNotRecognized);

    QImageReader reader(&stream);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    if (reader.format() != expected) return Refuse(tov_keys::ImageFormatNotRecognized);
    const QSize size = reader.size();
    if (!size.isValid()) return Refuse(tov_keys::ImageFormatNotRecognized);
    const std::int64_t w = size.width();
    const std::int64_t h = size.height();
    if (w * h > kMaxPixels) return Refuse(tov_keys::ImageTooLarge);
    const std::int64_t longer = std::max(w, h);
    if (longer <= kMaxSide) return data;

    const int orientation = OrientationOf(reader.transformation());
    reader.setAllocationLimit(kAllocationLimitMiB);
    const QImage decoded = reader.read();
    if (decoded.isNull()) return Refuse(tov_keys::CouldNotReadTheImage);

    const int sw = ScaledSide(w, longer);
    const int sh = ScaledSide(h, longer);
    const bool turned = orientation >= 5 && orientation <= 8;
    const int out_w = turned ? sh : sw;
    const int out_h = turned ? sw : sh;
    QImage output(out_w, out_h, QImage::Format_ARGB32_Premultiplied);
    if (output.isNull()) return Refuse(tov_keys::CouldNotSaveTheResizedImage);
    output.fill(qRgba(0, 0, 0, 0));
    {
        const QImage scaled = Resample(decoded, sw, sh);
        QPainter painter(&output);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        Orient(painter, orientation, out_w, out_h);
        painter.drawImage(QPoint(0, 0), scaled);
    }

    QByteArray encoded;
    {
        QBuffer sink(&encoded);
        if (!sink.open(QIODevice::WriteOnly)) return Refuse(tov_keys::CouldNotSaveTheResizedImage);
        QImageWriter writer(&sink, expected);
        if (!png) writer.setQuality(90);
        const QImage written = png ? output : output.convertToFormat(QImage::Format_RGB32);
        if (!writer.write(written)) return Refuse(tov_keys::CouldNotSaveTheResizedImage);
    }
    if (encoded.isEmpty()) return Refuse(tov_keys::CouldNotSaveTheResizedImage);
    const auto* first = reinterpret_cast<const std::uint8_t*>(encoded.constData());
    return tov::codec::Bytes(first, first + encoded.size());
}

}  // namespace brelk::desktop
