// The player's pictures other than buttons.
#include "ArtPictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <QRadialGradient>

#include <vector>

#include "ArtGlyphs.h"
#include "ArtPaint.h"

namespace wjart {

namespace {

// The program's emblem: a red rounded square with a lens ring and a play
// mark.
void Emblem(QPainter& p, const QRectF& box)
{
    // The painter is saved and restored because SetBox replaces the transform and the pen, brush
    // and hint change here, so LogoSmall's words after the emblem are drawn in plain image pixels.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    SetBox(p, box);
    // From here on coordinates are glyph-box units, so the gradient runs from the box's top (0) to
    // its bottom (24) at any size; in WindowIcon's 46-pixel box one unit is about 1.92 pixels.
    QLinearGradient g(0, 0, 0, 24);
    g.setColorAt(0, QColor(214, 52, 78));
    g.setColorAt(1, QColor(110, 0, 24));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0.5, 0.5, 23, 23), 5, 5);
    p.setPen(QPen(QColor(255, 255, 255, 230), 1.8));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(12, 12), 7.2, 7.2);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPolygon(QPolygonF({QPointF(10, 8.6), QPointF(15.8, 12), QPointF(10, 15.4)}));
    p.restore();
}

// Letters of a small stroke font on a 5 x 7 grid.
struct Letter {
    char c;
    std::vector<std::vector<QPointF>> strokes;
};

// Built once, on the first call, and handed out by reference; it holds only the eight capitals
// that LogoSmall's two words use.
const std::vector<Letter>& StrokeFont()
{
    static const std::vector<Letter> font = {
        {'W', {{{0, 0}, {1.2, 7}, {2.5, 2.6}, {3.8, 7}, {5, 0}}}},
        {'J', {{{1.5, 0}, {5, 0}}, {{3.8, 0}, {3.8, 5.4}, {2.8, 7}, {1.2, 7}, {0, 5.6}}}},
        {'P', {{{0, 7}, {0, 0}, {3.8, 0}, {5, 1}, {5, 2.6}, {3.8, 3.6}, {0, 3.6}}}},
        {'L', {{{0, 0}, {0, 7}, {4.6, 7}}}},
        {'A', {{{0, 7}, {2.5, 0}, {5, 7}}, {{0.9, 4.6}, {4.1, 4.6}}}},
        {'Y', {{{0, 0}, {2.5, 3.6}, {5, 0}}, {{2.5, 3.6}, {2.5, 7}}}},
        {'E', {{{4.6, 0}, {0, 0}, {0, 7}, {4.6, 7}}, {{0, 3.5}, {3.8, 3.5}}}},
        {'R', {{{0, 7}, {0, 0}, {3.8, 0}, {5, 1}, {5, 2.6}, {3.8, 3.6}, {0, 3.6}}, {{2.4, 3.6}, {5, 7}}}},
    };
    return font;
}

// Draws a word of the stroke font from (x, y) with letters h pixels high;
// returns the x after the last letter.
double StrokeWord(QPainter& p, const char* word, double x, double y, double h, double width, const QColor& c)
{
    // One grid unit in pixels: with h = 14 a unit is 2, so a letter is 10 pixels wide and 14 high.
    const double unit = h / 7.0;
    p.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    for (const char* ch = word; *ch; ++ch) {
        // A linear search of the font; a character with no entry draws nothing but still moves x
        // on below.
        for (const Letter& letter : StrokeFont()) {
            if (letter.c != *ch)
                continue;
            for (const auto& stroke : letter.strokes) {
                QPolygonF line;
                for (const QPointF& pt : stroke)
                    line << QPointF(x + pt.x() * unit, y + pt.y() * unit);
                p.drawPolyline(line);
            }
        }
        // Each character advances 5 units plus a gap of 0.3 h, found or not; for h = 14 that is 10
        // + 4.2 = 14.2 pixels, and the returned x includes the last gap.
        x += 5 * unit + 0.3 * h;
    }
    return x;
}

}  // namespace

QImage Background()
{
    QImage image = NewImage(800, 500);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, 500);
    g.setColorAt(0, QColor(0, 28, 39));
    g.setColorAt(1, QColor(0, 12, 17));
    p.fillRect(image.rect(), g);
    // The light is laid over the base gradient and fades to full transparency at radius 420; its
    // centre (400, 190) sits above the vertical middle, as do the rings and play mark below.
    QRadialGradient light(QPointF(400, 190), 420);
    light.setColorAt(0, QColor(40, 90, 105, 70));
    light.setColorAt(1, QColor(0, 0, 0, 0));
    p.fillRect(image.rect(), light);
    const QColor line(255, 255, 255, 34);
    p.setPen(QPen(line, 6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(400, 190), 92, 92);
    p.setPen(QPen(QColor(255, 255, 255, 18), 2));
    p.drawEllipse(QPointF(400, 190), 118, 118);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 40));
    // The play mark spans x 372 to 452 with its tip at y = 190, inside the inner ring.
    p.drawPolygon(QPolygonF({QPointF(372, 142), QPointF(452, 190), QPointF(372, 238)}));
    return image;
}

QImage TitleBackground()
{
    QImage image = NewImage(270, 70);
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, 70);
    g.setColorAt(0, QColor(201, 149, 128, 120));
    g.setColorAt(1, QColor(170, 96, 84, 150));
    p.fillRect(image.rect(), g);
    p.fillRect(QRect(0, 67, 270, 3), QColor(200, 38, 64, 200));
    return image;
}

QImage Bar(int w, int h, const QColor& top, const QColor& bottom, bool rightEdge)
{
    QImage image = NewImage(w, h);
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillRect(image.rect(), g);
    p.fillRect(QRect(0, 0, w, 1), QColor(255, 255, 255, 28));
    p.fillRect(QRect(0, h - 1, w, 1), QColor(40, 0, 8));
    if (rightEdge)
        p.fillRect(QRect(w - 1, 0, 1, h), QColor(40, 0, 8));
    return image;
}

QImage Track(const QColor& top, const QColor& bottom)
{
    QImage image = NewImage(16, 4);
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, 4);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillRect(image.rect(), g);
    return image;
}

QImage Handle()
{
    QImage image = NewImage(10, 10);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kAccent, 1.5));
    p.setBrush(QColor(236, 226, 228));
    // The 0.75 inset lets the 1.5-pixel rim, half outside the outline, end exactly at the image's
    // edges: 0.75 + 8.5 + 0.75 = 10.
    p.drawEllipse(QRectF(0.75, 0.75, 8.5, 8.5));
    return image;
}

QImage SearchMark()
{
    QImage image = NewImage(22, 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    SetBox(p, QRectF(0, 0, 16, 16));
    Lens(p, QColor(140, 130, 134), 2.2);
    return image;
}

QImage Cursor()
{
    QImage image = NewImage(32, 32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // With the translate below, a glyph point (x, y) lands at 4 + (x − 4) · 28 / 24 pixels: the
    // lens centre (10, 10) lands at (11, 11) and radius 6 becomes 7 pixels.
    SetBox(p, QRectF(4, 4, 28, 28));
    p.translate(-4, -4);
    // The wider dark strokes go first and the narrower white ones over them, leaving a dark
    // outline round the white; the reverse order would hide the white.
    Lens(p, QColor(0, 0, 0, 200), 3.6);
    Lines(p, QColor(0, 0, 0, 200), {{{10, 6.5}, {10, 13.5}}, {{6.5, 10}, {13.5, 10}}}, 3.2);
    Lens(p, Qt::white, 1.8);
    Lines(p, Qt::white, {{{10, 7}, {10, 13}}, {{7, 10}, {13, 10}}}, 1.5);
    return image;
}

QImage Photo()
{
    QImage image = NewImage(70, 50);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(6, 5, 58, 40);
    QLinearGradient g(frame.topLeft(), frame.bottomLeft());
    g.setColorAt(0, QColor(0, 40, 54));
    g.setColorAt(1, QColor(0, 16, 22));
    p.setPen(QPen(QColor(120, 40, 52), 1.5));
    p.setBrush(g);
    p.drawRoundedRect(frame, 4, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 60));
    // Six sprocket holes on each edge at a 9-pixel pitch: the last pair spans x 56 to 60, inside
    // the frame's right edge at 64.
    for (int i = 0; i < 6; ++i) {
        p.drawRect(QRectF(11 + i * 9, 8, 4, 3));
        p.drawRect(QRectF(11 + i * 9, 39, 4, 3));
    }
    p.setBrush(QColor(255, 255, 255, 210));
    p.drawPolygon(QPolygonF({QPointF(30, 17), QPointF(43, 25), QPointF(30, 33)}));
    return image;
}

QImage WindowIcon()
{
    QImage image = NewImage(48, 48);
    QPainter p(&image);
    Emblem(p, QRectF(1, 1, 46, 46));
    return image;
}

QImage LogoSmall()
{
    QImage image = NewImage(132, 24);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    Emblem(p, QRectF(0, 0, 24, 24));
    // "WJ" starts 8 pixels after the 24-pixel emblem and spans y 5 to 19; two letters of 14.2
    // pixels return x = 60.4.
    const double x = StrokeWord(p, "WJ", 32, 5, 14, 2.2, Qt::white);
    // Starting at y 9 with height 10 puts this word's foot at 19, level with the first word's; six
    // letters of 10 · 5 / 7 + 3 ≈ 10.14 pixels end near 125.3, inside the 132-pixel width.
    StrokeWord(p, "PLAYER", x + 4, 9, 10, 1.5, QColor(236, 200, 206));
    return image;
}

}  // namespace wjart
