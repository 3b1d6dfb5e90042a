#pragma once

// Fixture rows for the feed template tests and the test-only feed window: feed rows of each
// kind, and images sent with a prompt, written where the agent keeps them (the session folder's
// attachments/<upper-case SHA-256>).

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QString>
#include <chrono>
#include <string>
#include <vector>

#include "brelk/platform/hash.hpp"
#include "brelk/tov_contracts/feed_row.hpp"

namespace brelk::desktop::fixtures {

inline tov::FeedRow Row(std::string kind, std::string text = {},
                        std::optional<std::string> status = {}) {
    tov::FeedRow r = tov::FeedRow::make(std::move(kind), std::move(text), std::move(status));
    r.index = 3;
    return r;
}

// 2026-12-18 09:41 UTC.
inline tov::codec::UtcTime Noon() {
    return tov::codec::UtcTime(
        std::chrono::sys_days(std::chrono::year(2026) / 12 / 18).time_since_epoch() +
        std::chrono::hours(9) + std::chrono::minutes(41));
}

// A PNG of `width` by `height` in two colours, halved diagonally.
inline std::string Png(int width, int height, QColor first, QColor second) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(first);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(second);
    painter.drawPolygon(QPolygon({QPoint(width, 0), QPoint(width, height), QPoint(0, height)}));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Writes the bytes as an attachment of the session folder; the image as a row names it, at
// `offset` of the row's text.
inline tov::FeedImage Attach(const QString& folder, const std::string& name,
                             const std::string& bytes, std::int32_t offset) {
    QDir(folder).mkpath(QStringLiteral("attachments"));
    const std::string id =
        QString::fromStdString(platform::sha256_hex(bytes)).toUpper().toStdString();
    QFile file(folder + "/attachments/" + QString::fromStdString(id));
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    return tov::FeedImage{name, id, offset};
}

// A prompt with two images sent with it, "[before.png]" and "[after.png]".
struct PromptWithImages {
    tov::FeedRow row;
    std::vector<tov::FeedImage> images;
};

inline PromptWithImages TwoImages(const QString& folder) {
    const std::string text = "Why do these differ? [before.png] [after.png]";
    PromptWithImages p{Row("user", text), {}};
    p.row.timestamp = Noon();
    p.row.key = "m1";
    p.images.push_back(Attach(folder, "before.png",
                              Png(120, 80, QColor("#3B82F6"), QColor("#F59E0B")),
                              static_cast<std::int32_t>(text.find("[before.png]"))));
    p.images.push_back(Attach(folder, "after.png",
                              Png(80, 120, QColor("#10B981"), QColor("#EF4444")),
                              static_cast<std::int32_t>(text.find("[after.png]"))));
    return p;
}

}  // namespace brelk::desktop::fixtures
