// Build-time tool: draws the installer's window icon and pictures with QPainter.
//
//   zeb_draw_art <resource-dir> <program-dir>
//
// <resource-dir> receives the files compiled into the program ("img/refresh2.png",
// "img/device installer.ico", "img/eye_open.png", "img/eye_close.png", "img/arrow_down.png",
// "img/arrow_down_disabled.png"); <program-dir>
// receives the pictures the form reads by relative path ("img/connect.png", "img/plug.png")
// and the eye pictures beside them ("img/eye_open.png", "img/eye_close.png", "eye_open.png").

#include <QColor>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

// The palette shared by the pictures; each colour is parsed from its hex string during static
// initialisation, before main runs.
const QColor kBlue("#2563eb");
const QColor kBlueDark("#1d4ed8");
const QColor kBlueLight("#dbeafe");
const QColor kNavy("#0f172a");
const QColor kSlate("#334155");
const QColor kSlateLight("#cbd5e1");
const QColor kGreen("#16a34a");
const QColor kGreenLight("#22c55e");

// Every picture starts from a fully transparent premultiplied ARGB canvas, so anything no shape
// covers stays see-through in the saved PNG or icon.
QImage transparentImage(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Everything is drawn on a 1000-unit design grid and scaled to the image.
void paintScaled(QImage& image, qreal designW, qreal designH, const std::function<void(QPainter&)>& draw)
{
    // The painter lives only for this call, and the drawing is complete when it ends at return, so
    // callers may save the image right after paintScaled.
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Design units map to pixels per axis: a 16-pixel icon on the 1000-unit grid scales by 16 /
    // 1000 = 0.016, while drawConnect's 1120×500 grid at main's 1120×500 size scales by exactly 1.
    p.scale(image.width() / designW, image.height() / designH);
    draw(p);
}

// Stroke ends and corners are rounded, so polylines such as the chevrons and letter strokes end in
// half-discs as wide as the pen.
QPen roundPen(const QColor& colour, qreal width)
{
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// "ZEB" in stroked capitals inside rect.
void drawZebLettering(QPainter& p, const QRectF& rect, const QColor& colour)
{
    // Three letters of equal width w share the rect with two gaps of 13% of its width: for a
    // 100-unit rect, gap = 13 and w = (100 − 26) / 3 ≈ 24.7.
    const qreal gap = rect.width() * 0.13;
    const qreal w = (rect.width() - 2 * gap) / 3;
    const qreal t = rect.top(), b = rect.bottom(), m = rect.center().y();
    // The save here and the restore at the end keep the pen and brush changes local and hand the
    // caller back its own.
    p.save();
    // Stroke thickness is 16% of the rect height, so the letters thicken with the box.
    p.setPen(roundPen(colour, rect.height() * 0.16));
    p.setBrush(Qt::NoBrush);
    qreal x = rect.left();
    // Z: top bar left to right, diagonal back to bottom-left, then the bottom bar.
    p.drawPolyline(QPolygonF({{x, t}, {x + w, t}, {x, b}, {x + w, b}}));
    x += w + gap;
    // E is drawn from its top-right corner round to its bottom-right, and its middle bar is 80% of
    // the letter width.
    p.drawPolyline(QPolygonF({{x + w, t}, {x, t}, {x, b}, {x + w, b}}));
    p.drawLine(QPointF(x, m), QPointF(x + w * 0.8, m));
    x += w + gap;
    // B: the upright plus two bowls, each a cubic from 0.55 w out and back. The lower bowl's
    // control points reach 1.05 w against 0.95 w for the upper one, so it bulges further.
    QPainterPath bee;
    bee.moveTo(x, b);
    bee.lineTo(x, t);
    bee.lineTo(x + w * 0.55, t);
    bee.cubicTo(x + w * 0.95, t, x + w * 0.95, m, x + w * 0.55, m);
    bee.lineTo(x, m);
    bee.moveTo(x + w * 0.55, m);
    bee.cubicTo(x + w * 1.05, m, x + w * 1.05, b, x + w * 0.55, b);
    bee.lineTo(x, b);
    p.drawPath(bee);
    p.restore();
}

// An arc of the refresh symbol with an arrowhead at its end (angles in degrees, counter-clockwise).
void drawArrowArc(QPainter& p, const QPointF& c, qreal r, qreal startDeg, qreal spanDeg, qreal width,
                  const QColor& colour)
{
    // QPainterPath's arc functions take the circle's bounding square rather than a centre and
    // radius.
    const QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
    QPainterPath arc;
    // Without arcMoveTo the path would begin at the origin, and arcTo would add a straight line
    // from there to the arc's start.
    arc.arcMoveTo(box, startDeg);
    arc.arcTo(box, startDeg, spanDeg);
    // Flat caps end the stroke exactly at the arc's end point, where the arrowhead's base sits,
    // with no rounded overhang beyond it.
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(arc);

    // Qt arc angles run counter-clockwise on screen, so with y growing downward the end point is
    // (cx + r cos a, cy − r sin a).
    const qreal a = qDegreesToRadians(startDeg + spanDeg);
    const QPointF end(c.x() + r * qCos(a), c.y() - r * qSin(a));
    const QPointF tangent(-qSin(a), -qCos(a)); // direction of travel for a positive span
    const QPointF normal(qCos(a), -qSin(a));   // outward
    // The head scales with the stroke. For width 120, the base reaches 138 units either side of
    // the arc, and the tip lies 138 × 1.35 ≈ 186 units ahead along the tangent.
    const qreal head = width * 1.15;
    QPolygonF arrow({end + normal * head, end + tangent * head * 1.35, end - normal * head});
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(arrow);
}

// Two 130° arcs start 180° apart, at 30° and 210°, and end at 160° and 340°. That leaves a 50° gap
// after each arrowhead before the other arc's tail, and the two greens tell the halves apart.
QImage drawRefresh(int size)
{
    QImage image = transparentImage(size, size);
    paintScaled(image, 1000, 1000, [](QPainter& p) {
        const QPointF c(500, 500);
        drawArrowArc(p, c, 330, 30, 130, 120, kGreen);
        drawArrowArc(p, c, 330, 210, 130, 120, kGreenLight);
    });
    return image;
}

// Window icon: a blue tile holding a white chip with a blue arrow into it.
QImage drawAppIcon(int size)
{
    QImage image = transparentImage(size, size);
    paintScaled(image, 1000, 1000, [](QPainter& p) {
        QLinearGradient tile(0, 0, 0, 1000);
        tile.setColorAt(0, QColor("#3b82f6"));
        tile.setColorAt(1, kBlueDark);
        p.setPen(Qt::NoPen);
        p.setBrush(tile);
        // The 940-unit tile leaves a 30-unit transparent border on every side of the rounded
        // square.
        p.drawRoundedRect(QRectF(30, 30, 940, 940), 200, 200);

        p.setBrush(Qt::white);
        const QRectF chip(260, 300, 480, 480);
        // Three pins per side sit at 350, 490 and 630 units. Each overlaps the chip's edge, since
        // the chip spans 260–740 across and 300–780 down, and is drawn first so the chip covers
        // its inner end.
        for (int i = 0; i < 3; ++i) {
            const qreal off = 350 + i * 140;
            p.drawRoundedRect(QRectF(175, off, 110, 60), 20, 20);
            p.drawRoundedRect(QRectF(715, off, 110, 60), 20, 20);
            p.drawRoundedRect(QRectF(off, 695, 60, 110), 20, 20);
        }
        p.drawRoundedRect(chip, 70, 70);

        p.setBrush(kBlue);
        // The shaft starts at y = 170, above the chip's top at 300, and the point reaches y = 600
        // inside the chip. The 40-unit white outline set next separates the arrow from both the
        // blue tile and the white chip; earlier shapes had no pen.
        QPolygonF arrow({{440, 170}, {560, 170}, {560, 430}, {650, 430}, {500, 600}, {350, 430}, {440, 430}});
        p.setPen(QPen(Qt::white, 40, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolygon(arrow);
    });
    return image;
}

// The ZEB device: a dark case with lettering, a status light and a USB port on its left side.
void drawDevice(QPainter& p, const QRectF& r)
{
    // The case shades from a lighter top to navy at the bottom. Every size here is a fraction of
    // r, so one drawing serves both the 220-unit and the 420-unit device.
    QLinearGradient body(r.topLeft(), r.bottomLeft());
    body.setColorAt(0, QColor("#1e293b"));
    body.setColorAt(1, kNavy);
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawRoundedRect(r, r.height() * 0.14, r.height() * 0.14);

    // The side port sticks out 3% of the width past the case's left edge and is centred
    // vertically. In drawPlug that puts its face at 860 − 12.6 ≈ 847 and its centre at y = 340,
    // the height the plug is aimed at.
    p.setBrush(QColor("#64748b"));
    p.drawRoundedRect(
        QRectF(r.left() - r.width() * 0.03, r.center().y() - r.height() * 0.09, r.width() * 0.05, r.height() * 0.18), 6,
        6);

    drawZebLettering(
        p, QRectF(r.left() + r.width() * 0.18, r.top() + r.height() * 0.3, r.width() * 0.5, r.height() * 0.32),
        Qt::white);

    p.setPen(Qt::NoPen);
    p.setBrush(kGreenLight);
    // The status light sits near the top-right corner, with a radius of 6% of the case height.
    p.drawEllipse(QPointF(r.right() - r.width() * 0.14, r.top() + r.height() * 0.22), r.height() * 0.06,
                  r.height() * 0.06);
    p.setBrush(QColor("#475569"));
    // Four vents along the bottom start at 20%, 33%, 46% and 59% of the width; each is 8% wide, so
    // the last ends at 67%.
    for (int i = 0; i < 4; ++i)
        p.drawRoundedRect(QRectF(r.left() + r.width() * (0.2 + i * 0.13), r.bottom() - r.height() * 0.2,
                                 r.width() * 0.08, r.height() * 0.06),
                          4, 4);
}

// Unlike drawDevice, the insets and offsets here are fixed design units, so the screen rect must
// be big enough for them. The last log line ends 184 units below the card's top.
void drawLaptop(QPainter& p, const QRectF& screen)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#1e293b"));
    p.drawRoundedRect(screen, 22, 22);
    const QRectF glass = screen.adjusted(18, 18, -18, -18);
    QLinearGradient sky(glass.topLeft(), glass.bottomLeft());
    sky.setColorAt(0, kBlueLight);
    sky.setColorAt(1, QColor("#bfdbfe"));
    p.setBrush(sky);
    p.drawRoundedRect(glass, 8, 8);

    // A miniature of the installer window: a title strip, a progress bar, log lines.
    p.setBrush(Qt::white);
    const QRectF card = glass.adjusted(30, 28, -30, -28);
    p.drawRoundedRect(card, 12, 12);
    p.setBrush(kBlue);
    p.drawRoundedRect(QRectF(card.left() + 24, card.top() + 24, card.width() * 0.35, 26), 8, 8);
    p.setBrush(QColor("#e2e8f0"));
    const QRectF bar(card.left() + 24, card.top() + 74, card.width() - 48, 22);
    p.drawRoundedRect(bar, 11, 11);
    p.setBrush(kGreenLight);
    // The green fill covers 62% of the grey track at the same height and radius.
    p.drawRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * 0.62, bar.height()), 11, 11);
    p.setBrush(kSlateLight);
    // The three log lines shrink from 70% to 55% to 40% of the card width.
    for (int i = 0; i < 3; ++i)
        p.drawRoundedRect(QRectF(card.left() + 24, card.top() + 120 + i * 26, card.width() * (0.7 - i * 0.15), 12), 6,
                          6);

    // The base is a trapezoid starting 6 units below the screen. It is 50 units wider than the
    // screen on each side at the top and 80 wider at the bottom, 40 units lower.
    QPainterPath base;
    base.moveTo(screen.left() - 50, screen.bottom() + 6);
    base.lineTo(screen.right() + 50, screen.bottom() + 6);
    base.lineTo(screen.right() + 80, screen.bottom() + 46);
    base.lineTo(screen.left() - 80, screen.bottom() + 46);
    base.closeSubpath();
    p.setBrush(QColor("#94a3b8"));
    p.drawPath(base);
    p.setBrush(QColor("#64748b"));
    p.drawRoundedRect(QRectF(screen.center().x() - 70, screen.bottom() + 6, 140, 14), 6, 6);
}

// A USB plug whose tip points along +x from origin, drawn in local coordinates.
void drawUsbPlug(QPainter& p, const QPointF& tip, qreal angleDeg, qreal scale)
{
    // Transforms apply as translate, rotate, scale, so the plug is rotated and scaled about its
    // tip; an angle of 180 turns it to point along −x.
    p.save();
    p.translate(tip);
    p.rotate(angleDeg);
    p.scale(scale, scale);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#94a3b8"));
    // The metal tip runs from x = −46 to 0, so its front face lands exactly on the given point.
    p.drawRoundedRect(QRectF(-46, -16, 46, 32), 6, 6);
    p.setBrush(kSlate);
    // The body runs from −130 to −40, overlapping the tip by 6 units so no seam shows. Total
    // length is 130 units times the scale: 78 at 0.6 and 208 at 1.6.
    p.drawRoundedRect(QRectF(-130, -26, 90, 52), 14, 14);
    p.restore();
}

void drawCable(QPainter& p, const QPointF& from, const QPointF& c1, const QPointF& c2, const QPointF& to, qreal width)
{
    QPainterPath cable;
    cable.moveTo(from);
    cable.cubicTo(c1, c2, to);
    p.setPen(roundPen(kSlate, width));
    p.setBrush(Qt::NoBrush);
    p.drawPath(cable);
}

QImage drawConnect(int w, int h)
{
    QImage image = transparentImage(w, h);
    paintScaled(image, 1120, 500, [](QPainter& p) {
        drawLaptop(p, QRectF(100, 60, 420, 290));

        // The cable starts just right of the left plug's body, which ends at 598 + 130 × 0.6 =
        // 676. It ends at 770, inside the right plug's body (760–814), so neither end shows loose.
        drawCable(p, {680, 376}, {760, 376}, {700, 262}, {770, 262}, 12);
        drawUsbPlug(p, QPointF(598, 376), 180, 0.6);
        // This plug's tip at 838 faces the device's side port, whose face is at 850 − 0.03 × 220 ≈
        // 843.
        drawUsbPlug(p, QPointF(838, 262), 0, 0.6);

        drawDevice(p, QRectF(850, 150, 220, 220));

        // Dashed "link" arc above the cable.
        QPen dash(kBlue, 6, Qt::DashLine, Qt::RoundCap);
        p.setPen(dash);
        p.setBrush(Qt::NoBrush);
        QPainterPath link;
        link.moveTo(540, 110);
        // The dashed link arcs over from above the laptop to above the device; the triangle drawn
        // after it is its arrowhead at the device end.
        link.quadTo(700, 20, 860, 110);
        p.drawPath(link);
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        p.drawPolygon(QPolygonF({{880, 124}, {846, 124}, {870, 94}}));
    });
    return image;
}

QImage drawPlug(int w, int h)
{
    QImage image = transparentImage(w, h);
    paintScaled(image, 1504, 680, [](QPainter& p) {
        drawDevice(p, QRectF(860, 150, 420, 380));

        // The thicker cable suits the larger plug. It ends at x = 520, inside the plug body, which
        // spans 512–656 at scale 1.6.
        drawCable(p, {120, 560}, {300, 560}, {300, 340}, {520, 340}, 26);
        drawUsbPlug(p, QPointF(720, 340), 0, 1.6);

        // Motion: three chevrons between plug and port.
        p.setPen(roundPen(kBlue, 16));
        // Chevrons at x = 750, 780 and 810 grow from 40% to 70% to 100% opacity toward the port.
        // Their points reach 772–832, short of the port face at about 847.
        for (int i = 0; i < 3; ++i) {
            const qreal x = 750 + i * 30;
            p.setOpacity(0.4 + i * 0.3);
            p.drawPolyline(QPolygonF({{x, 305}, {x + 22, 340}, {x, 375}}));
        }
        // Opacity is painter-wide state, so the value the loop changed is put back.
        p.setOpacity(1);
    });
    return image;
}

// The drop-down arrow of the release list: a rounded chevron.
QImage drawArrowDown(int size, const QColor& colour)
{
    QImage image = transparentImage(size, size);
    // Capturing by reference is enough, because paintScaled runs the lambda before drawArrowDown
    // returns. The chevron points down: its apex at y = 650 lies below its arms at 380.
    paintScaled(image, 1000, 1000, [&](QPainter& p) {
        p.setPen(roundPen(colour, 130));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({{220, 380}, {500, 650}, {780, 380}}));
    });
    return image;
}

QImage drawEye(int size, bool crossed)
{
    QImage image = transparentImage(size, size);
    // The picture is drawn on a 100-unit grid. The lid is an almond of two quadratic curves
    // between (8,50) and (92,50), filled white under a grey outline, with a grey pupil of radius
    // 15.
    paintScaled(image, 100, 100, [crossed](QPainter& p) {
        QPainterPath lid;
        lid.moveTo(8, 50);
        lid.quadTo(50, 8, 92, 50);
        lid.quadTo(50, 92, 8, 50);
        p.setPen(roundPen(QColor("#475569"), 7));
        p.setBrush(Qt::white);
        p.drawPath(lid);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor("#475569"));
        p.drawEllipse(QPointF(50, 50), 15, 15);
        // The slash is drawn twice on one line. First a 16-unit white stroke cuts a gap through
        // lid and pupil, then the 7-unit grey line goes inside it, leaving a white edge on both
        // sides.
        if (crossed) {
            p.setPen(roundPen(Qt::white, 16));
            p.drawLine(QPointF(18, 82), QPointF(82, 18));
            p.setPen(roundPen(QColor("#475569"), 7));
            p.drawLine(QPointF(18, 82), QPointF(82, 18));
        }
    });
    return image;
}

// Windows icon file with one 32-bit DIB image per size (BGRA rows bottom-up, then the AND mask).
QByteArray encodeIco(const std::vector<QImage>& images)
{
    // The directory (a 6-byte header plus one 16-byte entry per image) and the image data are
    // built apart and joined at the end, because each entry holds the size and offset of data not
    // yet written.
    QByteArray dir, data;
    QDataStream head(&dir, QIODevice::WriteOnly);
    head.setByteOrder(QDataStream::LittleEndian);
    // The header holds reserved 0, type 1 for an icon, then the image count.
    head << quint16(0) << quint16(1) << quint16(images.size());
    // The first image starts right after the directory: with main's seven sizes, at 6 + 16 × 7 =
    // 118 bytes.
    quint32 offset = 6 + 16 * quint32(images.size());

    for (const QImage& source : images) {
        // The pixels are converted to straight rather than premultiplied ARGB, so the BGRA bytes
        // below carry unscaled colour.
        const QImage img = source.convertToFormat(QImage::Format_ARGB32);
        const int w = img.width(), h = img.height();
        // AND-mask rows use one bit per pixel, padded to a multiple of 4 bytes: w = 16 or 24 gives
        // 4 bytes, w = 48 gives 8, and w = 256 gives 32.
        const int maskStride = ((w + 31) / 32) * 4;
        QByteArray entry;
        QDataStream out(&entry, QIODevice::WriteOnly);
        out.setByteOrder(QDataStream::LittleEndian);
        // This is a 40-byte BITMAPINFOHEADER with no compression, whose height counts colour rows
        // and mask rows together, hence 2 × h. For 16×16 the image size is 16 × 16 × 4 + 4 × 16 =
        // 1088, and the whole entry is 40 + 1088 = 1128 bytes.
        out << quint32(40) << qint32(w) << qint32(2 * h) << quint16(1) << quint16(32) << quint32(0)
            << quint32(w * h * 4 + maskStride * h) << qint32(0) << qint32(0) << quint32(0) << quint32(0);
        QByteArray mask(maskStride * h, '\0');
        // Rows are written bottom-up, and mask row h − 1 − y is the same bottom-up position as the
        // colour row just written.
        for (int y = h - 1; y >= 0; --y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
            for (int x = 0; x < w; ++x) {
                out << quint8(qBlue(line[x])) << quint8(qGreen(line[x])) << quint8(qRed(line[x]))
                    << quint8(qAlpha(line[x]));
                // Fully transparent pixels also set their AND bit, most significant bit first: x =
                // 9 sets 0x80 >> 1 = 0x40 in byte 1 of its row.
                if (qAlpha(line[x]) == 0)
                    mask[(h - 1 - y) * maskStride + x / 8] =
                        char(mask[(h - 1 - y) * maskStride + x / 8] | (0x80 >> (x % 8)));
            }
        }
        entry.append(mask);

        // A directory width or height of 0 stands for 256, the only size here above 255.
        head << quint8(w >= 256 ? 0 : w) << quint8(h >= 256 ? 0 : h) << quint8(0) << quint8(0) << quint16(1)
             << quint16(32) << quint32(entry.size()) << quint32(offset);
        // Each image's offset is the previous offset plus the previous entry's size, so the
        // entries follow each other in directory order.
        offset += quint32(entry.size());
        data.append(entry);
    }
    return dir + data;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    // Missing parent folders are created first; if that fails, the open below fails and reports
    // it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as a failure, just like a failed open, and both print Qt's error text.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "zeb_draw_art: cannot write %s: %s\n", qPrintable(path), qPrintable(file.errorString()));
        return false;
    }
    return true;
}

bool writePng(const QString& path, const QImage& image)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The parent folder is created as in writeFile; a failed PNG save prints only the path.
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "zeb_draw_art: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // A wrong argument count exits with 2, which keeps it apart from the 1 for a failed write.
    if (argc != 3) {
        std::fprintf(stderr, "usage: zeb_draw_art <resource-dir> <program-dir>\n");
        return 2;
    }
    const QString resources = QString::fromLocal8Bit(argv[1]);
    const QString program = QString::fromLocal8Bit(argv[2]);

    std::vector<QImage> iconImages;
    // Seven sizes from 16 to 256 go into one icon file, each drawn afresh at its own pixel size
    // rather than scaled down from the largest.
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        iconImages.push_back(drawAppIcon(size));

    // Each eye picture is drawn once and written to several places.
    const QImage eyeOpen = drawEye(64, false);
    const QImage eyeClosed = drawEye(64, true);
    // The && chain stops at the first failed write and leaves later files unwritten; main then
    // returns 1.
    const bool ok =
        writePng(resources + "/img/refresh2.png", drawRefresh(2048))
        && writeFile(resources + "/img/device installer.ico", encodeIco(iconImages))
        && writePng(resources + "/img/eye_open.png", eyeOpen) && writePng(resources + "/img/eye_close.png", eyeClosed)
        && writePng(resources + "/img/arrow_down.png", drawArrowDown(32, QColor("#334155")))
        && writePng(resources + "/img/arrow_down_disabled.png", drawArrowDown(32, QColor("#94a3b8")))
        && writePng(program + "/img/connect.png", drawConnect(1120, 500))
        && writePng(program + "/img/plug.png", drawPlug(1504, 680)) && writePng(program + "/img/eye_open.png", eyeOpen)
        && writePng(program + "/img/eye_close.png", eyeClosed) && writePng(program + "/eye_open.png", eyeOpen);
    return ok ? 0 : 1;
}
