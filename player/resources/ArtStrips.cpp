// Button pictures: the families' strips of states.
#include "ArtStrips.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>

#include "ArtPaint.h"

namespace wjart {

// Each family lists width, height, window and cells; kToolButton0's three 24-row states sit back
// to back, 3 · 24 = 72, while kToolButton starts at row 2 and ends at 54 + 26 = 80.
const Family kToolButton0{24, 72, 26, {{0, State::Normal}, {24, State::Hover}, {48, State::Pressed}}};
const Family kToolButton{26, 80, 26, {{2, State::Normal}, {28, State::Hover}, {54, State::Pressed}}};
const Family kToolButton1{26, 80, 26, {{2, State::Normal}, {28, State::Hover}, {54, State::Pressed}}};
const Family kToolButton2{
    26, 105, 26, {{1, State::Normal}, {27, State::Hover}, {53, State::Pressed}, {79, State::Disabled}}};
// The window is 27 rows but states start 26 apart, so neighbouring windows share a row (rows 1 to
// 27 and 27 to 53); SafeRows keeps each state's drawing out of it.
const Family kToolButton2Stick{
    28, 106, 27, {{1, State::Normal}, {27, State::Hover}, {53, State::Pressed}, {79, State::Disabled}}};
const Family kToolButton3{
    26, 106, 26, {{2, State::Normal}, {28, State::Hover}, {54, State::Checked}, {80, State::Disabled}}};
const Family kPlayButton{50, 152, 50, {{2, State::Normal}, {52, State::Hover}, {102, State::Pressed}}};
const Family kSearchBtn{45, 137, 45, {{2, State::Normal}, {47, State::Hover}, {92, State::Checked}}};
// These windows overlap too: rows 0 to 21, 21 to 42 and 41 to 62.
const Family kBtnDelete{22, 63, 22, {{0, State::Normal}, {21, State::Hover}, {41, State::Pressed}}};

Family Thirds(int width, int height)
{
    // Offsets 0, h and 2h with a window of h; Thirds(17, 17) gives a 51-row picture with no
    // overlap.
    return {width, 3 * height, height, {{0, State::Normal}, {height, State::Hover}, {2 * height, State::Checked}}};
}

namespace {

// The rows of a state that no other state's window reaches.
struct Rows {
    int top;
    int bottom;  // exclusive
};

// Starts from the state's own window cut at the picture's bottom, raises top past the end of every
// earlier window and lowers bottom to the start of every later one; earlier and later go by
// position, so cells must be listed by increasing offset. For kToolButton2Stick's second state the
// window 27 to 54 shrinks to 28 to 53.
Rows SafeRows(const Family& f, size_t index)
{
    Rows r{f.cells[index].offset, std::min(f.cells[index].offset + f.window, f.height)};
    for (size_t j = 0; j < f.cells.size(); ++j) {
        if (j == index)
            continue;
        const int top = f.cells[j].offset;
        const int bottom = top + f.window;
        if (j < index)
            r.top = std::max(r.top, bottom);
        else
            r.bottom = std::min(r.bottom, top);
    }
    return r;
}

// The square plate of every state: one size for the family, centred in the
// state's window and kept inside its safe rows.
std::vector<QRect> PlateRects(const Family& f)
{
    // The side shrinks to the smallest, over all states, of twice the distance from the window's
    // centre to the nearer safe edge; doubling keeps odd windows whole. For kToolButton2Stick's
    // second state twice is 81, and 81 − 56 and 106 − 81 are both 25.
    int side = f.width;
    for (size_t i = 0; i < f.cells.size(); ++i) {
        const Rows r = SafeRows(f, i);
        const int twice = f.cells[i].offset * 2 + f.window;  // twice the window's centre
        const int half2 = std::min(twice - 2 * r.top, 2 * r.bottom - twice);
        side = std::min(side, half2);
    }
    // One pixel of margin each way: kToolButton2Stick ends with 25 − 2 = 23, kPlayButton with 48,
    // kBtnDelete with 16.
    side -= 2;
    std::vector<QRect> plates;
    for (size_t i = 0; i < f.cells.size(); ++i) {
        const Rows r = SafeRows(f, i);
        // Centred by integer division, then clamped into the safe rows, whose middle need not be
        // the window's; for kToolButton2Stick's second state 27 + (27 − 23) / 2 = 29, inside 28 to
        // 30.
        const int top = std::clamp(f.cells[i].offset + (f.window - side) / 2, r.top, r.bottom - side);
        plates.emplace_back((f.width - side) / 2, top, side, side);
    }
    return plates;
}

}  // namespace

// Every cell resets the transform because the previous cell's SetBox left its glyph mapping in
// place; Normal and Disabled draw no plate, so they need no brush.
QImage PlateStrip(const Family& f, Glyph glyph, double glyphShare)
{
    QImage image = NewImage(f.width, f.height);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const std::vector<QRect> plates = PlateRects(f);
    for (size_t i = 0; i < f.cells.size(); ++i) {
        const QRectF plate(plates[i]);
        const double radius = plate.width() * 0.2;
        QColor color = kGlyph;
        p.resetTransform();
        p.setPen(Qt::NoPen);
        switch (f.cells[i].state) {
        case State::Normal:
            break;
        case State::Hover:
            p.setBrush(kPlateHover);
            p.drawRoundedRect(plate, radius, radius);
            color = kGlyphHover;
            break;
        case State::Pressed:
        case State::Checked:
            p.setBrush(f.cells[i].state == State::Pressed ? kAccentDeep : kAccent);
            p.drawRoundedRect(plate, radius, radius);
            color = kGlyphHover;
            break;
        case State::Disabled:
            color = kGlyphDisabled;
            break;
        }
        // The glyph box is rounded to whole pixels: 23 · 0.68 = 15.64 gives 16, centred on the
        // plate, so its corners may fall between pixels.
        SetBox(p, Centred(plate, std::round(plate.width() * glyphShare)));
        glyph(p, color);
    }
    return image;
}

QImage RingStrip(const Family& f, Glyph glyph)
{
    QImage image = NewImage(f.width, f.height);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const std::vector<QRect> plates = PlateRects(f);
    for (size_t i = 0; i < f.cells.size(); ++i) {
        // Inset one pixel so the 2-pixel ring stays inside the plate; kPlayButton's 48-pixel plate
        // gives a 46-pixel disc and a 23-pixel glyph box.
        const QRectF disc = QRectF(plates[i]).adjusted(1, 1, -1, -1);
        QColor color = kGlyph;
        p.resetTransform();
        switch (f.cells[i].state) {
        case State::Normal:
            p.setPen(QPen(kGlyph, 2));
            p.setBrush(Qt::NoBrush);
            break;
        case State::Hover:
            p.setPen(QPen(kGlyphHover, 2));
            p.setBrush(kPlateHover);
            color = kGlyphHover;
            break;
        default:
            p.setPen(QPen(kAccent, 2));
            p.setBrush(kAccentDeep);
            color = kGlyphHover;
            break;
        }
        p.drawEllipse(disc);
        SetBox(p, Centred(disc, std::round(disc.width() * 0.5)));
        glyph(p, color);
    }
    return image;
}

QImage DeleteStrip(const Family& f)
{
    QImage image = NewImage(f.width, f.height);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const std::vector<QRect> plates = PlateRects(f);
    for (size_t i = 0; i < f.cells.size(); ++i) {
        const QRectF disc(plates[i]);
        QColor color(150, 100, 92);
        p.resetTransform();
        p.setPen(Qt::NoPen);
        // Only non-Normal states get a disc, the accent under the mouse and the deep accent
        // otherwise; the normal muted cross stands alone on the row.
        if (f.cells[i].state != State::Normal) {
            p.setBrush(f.cells[i].state == State::Hover ? kAccent : kAccentDeep);
            p.drawEllipse(disc);
            color = Qt::white;
        }
        // The cross takes 70% of the disc: 16 · 0.7 = 11.2 rounds to 11 for kBtnDelete.
        SetBox(p, Centred(disc, std::round(disc.width() * 0.7)));
        GlyphClose(p, color);
    }
    return image;
}

QImage GridStrip(const Family& f, int n)
{
    QImage image = NewImage(f.width, f.height);
    QPainter p(&image);
    const int box = 11;
    const int gap = 1;
    // Integer division makes every n from 1 to 4 fill 11 pixels: n = 3 gives cell 3 and used 3 · 3
    // + 2 = 11, n = 4 gives cell 2 and used 8 + 3 = 11.
    const int cell = (box - (n - 1) * gap) / n;
    const int used = n * cell + (n - 1) * gap;
    for (const Cell& c : f.cells) {
        QColor color = kGlyph;
        if (c.state != State::Normal) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(c.state == State::Hover ? kPlateHover : kAccent);
            p.drawRoundedRect(QRectF(0.5, c.offset + 0.5, f.width - 1, f.window - 1), 3, 3);
            color = kGlyphHover;
        }
        // Antialiasing is off for the squares so they fill whole pixels; only the rounded plate
        // above needs it.
        p.setRenderHint(QPainter::Antialiasing, false);
        const int x0 = (f.width - used) / 2;
        const int y0 = c.offset + (f.window - used) / 2;
        for (int row = 0; row < n; ++row)
            for (int col = 0; col < n; ++col)
                p.fillRect(x0 + col * (cell + gap), y0 + row * (cell + gap), cell, cell, color);
    }
    return image;
}

QImage PillStrip(const Family& f, bool leftPart)
{
    QImage image = NewImage(f.width, f.height);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    for (const Cell& c : f.cells) {
        QColor top(176, 28, 54);
        QColor bottom(134, 8, 34);
        if (c.state == State::Hover) {
            top = QColor(206, 50, 76);
            bottom = QColor(164, 24, 50);
        } else if (c.state != State::Normal) {
            top = QColor(110, 0, 24);
            bottom = QColor(96, 0, 20);
        }
        const QRectF cell(0, c.offset, f.width, f.window);
        // Two rows come off top and bottom and one pixel off the outer side only, leaving the
        // meeting side full width; for openFile, Thirds(123, 42), body is 122 × 38 with end radius
        // 19.
        const QRectF body = cell.adjusted(leftPart ? 1 : 0, 2, leftPart ? 0 : -1, -2);
        const double r = body.height() / 2;
        QPainterPath shape;
        shape.addRoundedRect(body, r, r);
        // Square off the side where the two parts meet.
        QPainterPath inner;
        // The rectangle covers the half of body toward the joint, so the union keeps only the
        // outer end round.
        inner.addRect(leftPart ? body.adjusted(body.width() / 2, 0, 0, 0) : body.adjusted(0, 0, -body.width() / 2, 0));
        shape = shape.united(inner);
        QLinearGradient g(body.topLeft(), body.bottomLeft());
        g.setColorAt(0, top);
        g.setColorAt(1, bottom);
        p.resetTransform();
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawPath(shape);
        p.setPen(QPen(QColor(255, 255, 255, 50), 1));
        p.drawLine(QPointF(body.left() + (leftPart ? r : 0), body.top() + 0.5),
                   QPointF(body.right() - (leftPart ? 0 : r), body.top() + 0.5));
        if (!leftPart) {
            p.setPen(QPen(QColor(255, 255, 255, 90), 1));
            p.drawLine(QPointF(0.5, body.top() + 7), QPointF(0.5, body.bottom() - 7));
            SetBox(p, Centred(QRectF(body.left() + 1, body.top(), body.width() - 3, body.height()), 20));
            GlyphFolder(p, Qt::white);
        } else {
            SetBox(p, QRectF(body.left() + 12, body.center().y() - 10, 20, 20));
            GlyphVideoFile(p, Qt::white);
        }
    }
    return image;
}

QImage TileStrip(const Family& f, Glyph glyph)
{
    QImage image = NewImage(f.width, f.height);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    for (const Cell& c : f.cells) {
        QColor tile(236, 236, 241);
        QColor color = kNavy;
        if (c.state == State::Hover)
            tile = QColor(212, 214, 226);
        else if (c.state != State::Normal) {
            tile = kAccent;
            color = Qt::white;
        }
        // The tile is inset by 2 with corner radius 6; the glyph's 30-pixel box sits 10 pixels
        // below the tile's top, so in an 80-pixel cell it covers rows 12 to 42, leaving the lower
        // part free.
        const QRectF body = QRectF(0, c.offset, f.width, f.window).adjusted(2, 2, -2, -2);
        p.resetTransform();
        p.setPen(Qt::NoPen);
        p.setBrush(tile);
        p.drawRoundedRect(body, 6, 6);
        SetBox(p, QRectF(body.center().x() - 15, body.top() + 10, 30, 30));
        glyph(p, color);
    }
    return image;
}

}  // namespace wjart
