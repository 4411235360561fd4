/*
 * Renders each picture at four fixed sizes and pairs every normal pixmap with a greyed one from
 * DisabledImage, so Qt does not make up a disabled look of its own.
 */
#include "gui/shell/Icons.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmap>

QString AppIconPath(const QString& name) { return ":/icons/" + name + ".svg"; }

// The disabled look of a picture: every pixel grey at its lightness
// ((largest + smallest channel) / 2) with a quarter of its alpha.
QImage DisabledImage(const QImage& source) {
    // The QRgb cast and the channel sums below rely on 32 bits a pixel and on colours not
    // premultiplied by alpha.
    QImage image = source.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            QRgb p = line[x];
            int r = qRed(p), g = qGreen(p), b = qBlue(p);
            // Opaque red (255, 0, 0) becomes grey 127 with alpha 63.
            int light = (std::max({r, g, b}) + std::min({r, g, b})) / 2;
            line[x] = qRgba(light, light, light, qAlpha(p) >> 2);
        }
    }
    return image;
}

QIcon AppIcon(const QString& name) {
    QString path = AppIconPath(name);
    if (!QFile::exists(path)) return QIcon();
    QIcon source(path);
    QIcon icon;
    for (int size : {16, 24, 32, 48}) {
        QPixmap pixmap = source.pixmap(size, size);
        icon.addPixmap(pixmap, QIcon::Normal);
        icon.addPixmap(QPixmap::fromImage(DisabledImage(pixmap.toImage())), QIcon::Disabled);
    }
    return icon;
}
