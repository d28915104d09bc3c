// The flat glyphs of the player's buttons.
#include "ArtGlyphs.h"

#include <QPainterPath>
#include <QPen>
#include <QPolygonF>

#include <cmath>

namespace wjart {

namespace {

// Round caps and joins soften every stroke's ends and corners; the width defaults to 2 units.
QPen Stroke(const QColor& c, double width = 2.0)
{
    return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The 1-unit pen in the same colour outlines the shape as it is filled, so each filled glyph
// reaches half a unit past its path.
void Fill(QPainter& p, const QColor& c, const QPainterPath& path)
{
    p.setPen(Stroke(c, 1.0));
    p.setBrush(c);
    p.drawPath(path);
}

QPainterPath Polygon(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    path.addPolygon(QPolygonF(QVector<QPointF>(points)));
    // Closing the subpath joins the last point back to the first, so callers list each corner
    // once.
    path.closeSubpath();
    return path;
}

// Unlike Polygon, the points stay open and only the stroke is drawn.
void Polyline(QPainter& p, const QColor& c, std::initializer_list<QPointF> points, double width = 2.0)
{
    p.setPen(Stroke(c, width));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF(QVector<QPointF>(points)));
}

void Speaker(QPainter& p, const QColor& c)
{
    // A box at x 3 to 7 and a cone that widens to y 4.5 to 19.5 at x 12, filled. Both sound glyphs
    // draw it, then add their own right side.
    Fill(p, c, Polygon({{3, 9}, {7, 9}, {12, 4.5}, {12, 19.5}, {7, 15}, {3, 15}}));
}

// A tab runs from x 3 to 9 at y 6, steps down to y 8, and the body goes on to y 19. The three
// quadTo calls round those corners by 1 unit; the top-left corner stays sharp.
QPainterPath Folder()
{
    QPainterPath path;
    path.moveTo(3, 6);
    path.lineTo(9, 6);
    path.lineTo(11, 8);
    path.lineTo(20, 8);
    path.quadTo(21, 8, 21, 9);
    path.lineTo(21, 18);
    path.quadTo(21, 19, 20, 19);
    path.lineTo(4, 19);
    path.quadTo(3, 19, 3, 18);
    path.closeSubpath();
    return path;
}

void ListLines(QPainter& p, const QColor& c)
{
    // Three short bars at x 3 to 7 leave the right side free for the play or stop mark.
    Lines(p, c, {{{3, 6.5}, {7, 6.5}}, {{3, 12}, {7, 12}}, {{3, 17.5}, {7, 17.5}}});
}

QPainterPath Pin()
{
    QPainterPath path;
    path.addRoundedRect(QRectF(7.5, 2.5, 9, 3), 1, 1);
    path.addPath(Polygon({{9, 5}, {15, 5}, {15.5, 10}, {18.5, 13.5}, {5.5, 13.5}, {8.5, 10}}));
    // The needle starts at y 13, half a unit inside the body that ends at 13.5, so simplified()
    // merges head, body and needle into one outline.
    path.addRect(QRectF(11.2, 13, 1.6, 8.5));
    return path.simplified();
}

void Panel(QPainter& p, const QColor& c)
{
    p.setPen(Stroke(c, 1.8));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(3, 5, 18, 14), 1.5, 1.5);
}

}  // namespace

void Lines(QPainter& p, const QColor& c, std::initializer_list<QLineF> lines, double width)
{
    p.setPen(Stroke(c, width));
    p.setBrush(Qt::NoBrush);
    for (const QLineF& l : lines)
        p.drawLine(l);
}

// A circle of radius 6 at (10, 10) reaches about 14.24 on the diagonal. The handle therefore
// starts just outside it at 14.5 and is one unit thicker.
void Lens(QPainter& p, const QColor& c, double width)
{
    p.setPen(Stroke(c, width));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(10, 10), 6, 6);
    Lines(p, c, {{{14.5, 14.5}, {20, 20}}}, width + 1);
}

void GlyphPlay(QPainter& p, const QColor& c) { Fill(p, c, Polygon({{7.5, 5}, {19.5, 12}, {7.5, 19}})); }

void GlyphPause(QPainter& p, const QColor& c)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(6, 5, 4, 14), 1, 1);
    path.addRoundedRect(QRectF(14, 5, 4, 14), 1, 1);
    Fill(p, c, path);
}

void GlyphStop(QPainter& p, const QColor& c)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(6, 6, 12, 12), 1.5, 1.5);
    Fill(p, c, path);
}

void GlyphSingleBack(QPainter& p, const QColor& c)
{
    QPainterPath path = Polygon({{19, 6}, {10, 12}, {19, 18}});
    // A triangle pointing left with a bar on its left; GlyphSingleFoward is its mirror about x 12.
    path.addRect(QRectF(5, 6, 3, 12));
    Fill(p, c, path);
}

void GlyphSingleFoward(QPainter& p, const QColor& c)
{
    QPainterPath path = Polygon({{5, 6}, {14, 12}, {5, 18}});
    path.addRect(QRectF(16, 6, 3, 12));
    Fill(p, c, path);
}

void GlyphFast(QPainter& p, const QColor& c)
{
    // Two triangles that meet at x 12; GlyphSlow draws the same pair pointing the other way.
    QPainterPath path = Polygon({{3.5, 6.5}, {12, 12}, {3.5, 17.5}});
    path.addPath(Polygon({{12, 6.5}, {20.5, 12}, {12, 17.5}}));
    Fill(p, c, path);
}

void GlyphSlow(QPainter& p, const QColor& c)
{
    QPainterPath path = Polygon({{20.5, 6.5}, {12, 12}, {20.5, 17.5}});
    path.addPath(Polygon({{12, 6.5}, {3.5, 12}, {12, 17.5}}));
    Fill(p, c, path);
}

void GlyphSoundOn(QPainter& p, const QColor& c)
{
    Speaker(p, c);
    p.setPen(Stroke(c, 1.8));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree. Each arc starts at -60 degrees and spans
    // 120, so both open to the right, one nested in the other.
    p.drawArc(QRectF(10, 8, 8, 8), -60 * 16, 120 * 16);
    p.drawArc(QRectF(8, 4.5, 14, 15), -60 * 16, 120 * 16);
}

void GlyphSoundOff(QPainter& p, const QColor& c)
{
    Speaker(p, c);
    // A cross from x 15 to 21 takes the place of the arcs.
    Lines(p, c, {{{15, 9}, {21, 15}}});
    Lines(p, c, {{{21, 9}, {15, 15}}});
}

void GlyphCamera(QPainter& p, const QColor& c)
{
    QPainterPath body;
    body.addRoundedRect(QRectF(3, 7.5, 18, 12), 2, 2);
    body.addPath(Polygon({{8, 7.5}, {9.5, 4.5}, {14.5, 4.5}, {16, 7.5}}));
    // simplified() merges the body and the raised top into one outline before the lens is cut out.
    body = body.simplified();
    QPainterPath lens;
    lens.addEllipse(QPointF(12, 13.5), 4, 4);
    Fill(p, c, body.subtracted(lens));
    QPainterPath pupil;
    pupil.addEllipse(QPointF(12, 13.5), 2, 2);
    // The pupil of radius 2 sits inside the cut of radius 4, leaving a ring unpainted; the
    // half-unit outlines on both sides narrow that ring.
    Fill(p, c, pupil);
}

void GlyphRecord(QPainter& p, const QColor& c)
{
    p.setPen(Stroke(c, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(12, 12), 8, 8);
    QPainterPath dot;
    dot.addEllipse(QPointF(12, 12), 4.5, 4.5);
    Fill(p, c, dot);
}

void GlyphZoom(QPainter& p, const QColor& c)
{
    Lens(p, c, 2);
    Lines(p, c, {{{10, 7}, {10, 13}}, {{7, 10}, {13, 10}}}, 1.6);
}

void GlyphSearch(QPainter& p, const QColor& c) { Lens(p, c, 2); }

void GlyphFolder(QPainter& p, const QColor& c)
{
    QPainterPath body = Folder();
    QPainterPath flap;
    // The strip ends 1.5 units inside each side of the body, so the cut leaves the folder in one
    // piece with a line across it.
    flap.addRect(QRectF(4.5, 10.5, 15, 1.6));
    Fill(p, c, body.subtracted(flap));
}

void GlyphOpen(QPainter& p, const QColor& c)
{
    QPainterPath path;
    path.moveTo(3, 4);
    path.lineTo(8.5, 4);
    path.lineTo(10.5, 6);
    path.lineTo(21, 6);
    path.lineTo(21, 15);
    path.lineTo(3, 15);
    path.closeSubpath();
    QPainterPath flap;
    flap.addRect(QRectF(4.5, 8, 15, 1.5));
    Fill(p, c, path.subtracted(flap));
    Fill(p, c, Polygon({{8.5, 17.5}, {15.5, 17.5}, {12, 21}}));
}

void GlyphAdd(QPainter& p, const QColor& c) { Lines(p, c, {{{12, 4.5}, {12, 19.5}}, {{4.5, 12}, {19.5, 12}}}, 2.4); }

void GlyphClear(QPainter& p, const QColor& c)
{
    Lines(p, c, {{{4, 6.5}, {20, 6.5}}});
    Polyline(p, c, {{9.5, 6}, {10, 3.5}, {14, 3.5}, {14.5, 6}}, 1.6);
    Polyline(p, c, {{6, 8.5}, {7, 20}, {17, 20}, {18, 8.5}});
    Lines(p, c, {{{10, 10.5}, {10.3, 17}}, {{14, 10.5}, {13.7, 17}}}, 1.4);
}

void GlyphPlayMode(QPainter& p, const QColor& c)
{
    QPainterPath top;
    // Each half is an open path with a rounded corner and a filled arrowhead at its end; the top
    // one points right, the bottom one left.
    top.moveTo(4, 12.5);
    top.lineTo(4, 10);
    top.quadTo(4, 7, 7, 7);
    top.lineTo(18, 7);
    QPainterPath bottom;
    bottom.moveTo(20, 11.5);
    bottom.lineTo(20, 14);
    bottom.quadTo(20, 17, 17, 17);
    bottom.lineTo(6, 17);
    p.setPen(Stroke(c, 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(top);
    p.drawPath(bottom);
    Fill(p, c, Polygon({{16, 3.5}, {20.5, 7}, {16, 10.5}}));
    Fill(p, c, Polygon({{8, 13.5}, {3.5, 17}, {8, 20.5}}));
}

void GlyphPlayAll(QPainter& p, const QColor& c)
{
    ListLines(p, c);
    Fill(p, c, Polygon({{11, 5.5}, {21, 12}, {11, 18.5}}));
}

void GlyphStopAll(QPainter& p, const QColor& c)
{
    ListLines(p, c);
    QPainterPath path;
    path.addRoundedRect(QRectF(11, 7, 10, 10), 1.5, 1.5);
    Fill(p, c, path);
}

void GlyphFullScreen(QPainter& p, const QColor& c)
{
    Polyline(p, c, {{4, 9.5}, {4, 4}, {9.5, 4}});
    Polyline(p, c, {{14.5, 4}, {20, 4}, {20, 9.5}});
    Polyline(p, c, {{20, 14.5}, {20, 20}, {14.5, 20}});
    // Four corner brackets, each with arms 5.5 units long.
    Polyline(p, c, {{9.5, 20}, {4, 20}, {4, 14.5}});
}

void GlyphLayout(QPainter& p, const QColor& c)
{
    QPainterPath path;
    // Four 7-unit squares at 4 and 13 on each axis, with a 2-unit gap between them.
    for (double y : {4.0, 13.0})
        for (double x : {4.0, 13.0})
            path.addRoundedRect(QRectF(x, y, 7, 7), 1.2, 1.2);
    Fill(p, c, path);
}

void GlyphStick0(QPainter& p, const QColor& c)
{
    // save and restore keep the pin's shift off the triangle drawn after it.
    p.save();
    p.translate(-2.5, 0);
    Fill(p, c, Pin());
    p.restore();
    Fill(p, c, Polygon({{15.5, 14.5}, {22, 18}, {15.5, 21.5}}));
}

void GlyphStick1(QPainter& p, const QColor& c)
{
    QPainterPath gap;
    gap.moveTo(3, 1.5);
    gap.lineTo(22.5, 21);
    gap.lineTo(21, 22.5);
    gap.lineTo(1.5, 3);
    gap.closeSubpath();
    QPainterPathStroker stroker;
    stroker.setWidth(2.5);
    // The stroker widens the diagonal band by 1.25 units on each side. Cutting that from the pin
    // and then drawing a 1.8-unit line along the middle leaves a clear margin around the slash.
    Fill(p, c, Pin().subtracted(stroker.createStroke(gap).united(gap)));
    Lines(p, c, {{{4, 4}, {20, 20}}}, 1.8);
}

void GlyphStick2(QPainter& p, const QColor& c) { Fill(p, c, Pin()); }

void GlyphMenu(QPainter& p, const QColor& c)
{
    Lines(p, c, {{{5, 7}, {19, 7}}, {{5, 12}, {19, 12}}, {{5, 17}, {19, 17}}});
}

void GlyphMin(QPainter& p, const QColor& c) { Lines(p, c, {{{6, 15}, {18, 15}}}); }

void GlyphMaxNormal(QPainter& p, const QColor& c)
{
    p.setPen(Stroke(c, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(6, 6, 12, 12), 1, 1);
}

void GlyphMaxMax(QPainter& p, const QColor& c)
{
    // The back frame stops at y 6.5 and x 17.5, short of the front square's edges at y 9 and x 15,
    // so the two never touch.
    Polyline(p, c, {{9, 6.5}, {9, 5}, {19, 5}, {19, 15}, {17.5, 15}}, 1.8);
    p.setPen(Stroke(c, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(5, 9, 10, 10), 1, 1);
}

void GlyphExit(QPainter& p, const QColor& c) { Lines(p, c, {{{6.5, 6.5}, {17.5, 17.5}}, {{17.5, 6.5}, {6.5, 17.5}}}); }

// The same cross as GlyphExit, but shorter and drawn with a 3-unit pen instead of the default 2.
void GlyphClose(QPainter& p, const QColor& c) { Lines(p, c, {{{7, 7}, {17, 17}}, {{17, 7}, {7, 17}}}, 3); }

void GlyphShow(QPainter& p, const QColor& c)
{
    Panel(p, c);
    QPainterPath side;
    // The filled strip covers the panel from x 3 to 9.5, while GlyphHide draws only a divider at x
    // 9.5; the chevrons of the two glyphs point opposite ways.
    side.addRect(QRectF(3, 5, 6.5, 14));
    Fill(p, c, side);
    Polyline(p, c, {{16, 9}, {13.5, 12}, {16, 15}}, 1.6);
}

void GlyphHide(QPainter& p, const QColor& c)
{
    Panel(p, c);
    Lines(p, c, {{{9.5, 5}, {9.5, 19}}}, 1.8);
    Polyline(p, c, {{13.5, 9}, {16, 12}, {13.5, 15}}, 1.6);
}

void GlyphVideoFile(QPainter& p, const QColor& c)
{
    p.setPen(Stroke(c, 1.8));
    p.setBrush(Qt::NoBrush);
    QPainterPath page;
    page.moveTo(5, 2.5);
    page.lineTo(14, 2.5);
    page.lineTo(19, 7.5);
    page.lineTo(19, 21.5);
    page.lineTo(5, 21.5);
    page.closeSubpath();
    p.drawPath(page);
    // The folded corner: a line down from the cut edge, then across to the right side.
    Polyline(p, c, {{14, 2.5}, {14, 7.5}, {19, 7.5}}, 1.5);
    Fill(p, c, Polygon({{9.5, 10.5}, {15.5, 14}, {9.5, 17.5}}));
}

void GlyphGear(QPainter& p, const QColor& c)
{
    QPainterPath gear;
    const int teeth = 8;
    for (int i = 0; i < teeth * 4; ++i) {
        // 32 points, 11.25 degrees apart and offset by 1.5 steps. When i % 4 is below 2 the point
        // sits at radius 10.5, otherwise at 8, so two outer and two inner points alternate and
        // make 8 teeth.
        const double angle = (i - 1.5) * 3.14159265358979 * 2 / (teeth * 4);
        const bool outer = (i % 4) < 2;
        const double r = outer ? 10.5 : 8;
        const QPointF pt(12 + r * std::cos(angle), 12 + r * std::sin(angle));
        if (i == 0)
            gear.moveTo(pt);
        else
            gear.lineTo(pt);
    }
    gear.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(QPointF(12, 12), 3.5, 3.5);
    Fill(p, c, gear.subtracted(hole));
}

}  // namespace wjart
