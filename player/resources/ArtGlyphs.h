#pragma once
// The flat glyphs of the player's buttons. Each glyph draws itself in a
// 24 x 24 box in the given colour; SetBox (ArtPaint.h) maps the box onto the
// glyph's place in a picture.
#include <QColor>
#include <QLineF>
#include <QPainter>

#include <initializer_list>

namespace wjart {

using Glyph = void (*)(QPainter& p, const QColor& c);

// Round-capped lines.
void Lines(QPainter& p, const QColor& c, std::initializer_list<QLineF> lines, double width = 2.0);
// A magnifier: a lens of radius 6 round (10, 10) and its handle.
void Lens(QPainter& p, const QColor& c, double width);

void GlyphPlay(QPainter& p, const QColor& c);
void GlyphPause(QPainter& p, const QColor& c);
void GlyphStop(QPainter& p, const QColor& c);
void GlyphSingleBack(QPainter& p, const QColor& c);
void GlyphSingleFoward(QPainter& p, const QColor& c);
void GlyphFast(QPainter& p, const QColor& c);
void GlyphSlow(QPainter& p, const QColor& c);
void GlyphSoundOn(QPainter& p, const QColor& c);
void GlyphSoundOff(QPainter& p, const QColor& c);
void GlyphCamera(QPainter& p, const QColor& c);
void GlyphRecord(QPainter& p, const QColor& c);
void GlyphZoom(QPainter& p, const QColor& c);
void GlyphSearch(QPainter& p, const QColor& c);
void GlyphFolder(QPainter& p, const QColor& c);
// The open button drops down a menu: a folder with a small arrow under it.
void GlyphOpen(QPainter& p, const QColor& c);
void GlyphAdd(QPainter& p, const QColor& c);
void GlyphClear(QPainter& p, const QColor& c);
void GlyphPlayMode(QPainter& p, const QColor& c);
void GlyphPlayAll(QPainter& p, const QColor& c);
void GlyphStopAll(QPainter& p, const QColor& c);
void GlyphFullScreen(QPainter& p, const QColor& c);
void GlyphLayout(QPainter& p, const QColor& c);
// Stays on top while a video plays: a pin with a play mark.
void GlyphStick0(QPainter& p, const QColor& c);
// Never stays on top: a struck-out pin.
void GlyphStick1(QPainter& p, const QColor& c);
// Always stays on top.
void GlyphStick2(QPainter& p, const QColor& c);
void GlyphMenu(QPainter& p, const QColor& c);
void GlyphMin(QPainter& p, const QColor& c);
void GlyphMaxNormal(QPainter& p, const QColor& c);
void GlyphMaxMax(QPainter& p, const QColor& c);
void GlyphExit(QPainter& p, const QColor& c);
void GlyphClose(QPainter& p, const QColor& c);
// The play list is shown: the panel's left column is filled.
void GlyphShow(QPainter& p, const QColor& c);
// The play list is hidden: only the column's edge.
void GlyphHide(QPainter& p, const QColor& c);
void GlyphGear(QPainter& p, const QColor& c);
// A video file: a page with a folded corner and a play mark.
void GlyphVideoFile(QPainter& p, const QColor& c);

}  // namespace wjart
