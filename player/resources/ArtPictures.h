#pragma once
// The player's pictures other than buttons: backgrounds, slider parts,
// cursors, and the edition pictures beside the executable.
#include <QColor>
#include <QImage>

namespace wjart {

// The welcome page and the idle video window (stretched to any shape): the
// video area's dark blue-green with a soft light, a faint lens-and-play
// emblem above the open buttons.
QImage Background();
// The played part of a play-list row, scaled over the part's width.
QImage TitleBackground();
// A bar of the window's red (title bar, the frames above the play list and
// the video): a vertical gradient, a fine light edge above and a dark line
// below, and with rightEdge a dark line at the right. Stretched sideways
// only, so it stays crisp.
QImage Bar(int w, int h, const QColor& top, const QColor& bottom, bool rightEdge);
// A part of the slider's groove, 16 x 4, stretched over the part.
QImage Track(const QColor& top, const QColor& bottom);
// The slider handle: a light disc with an accent rim (white on hover is the
// style sheet's).
QImage Handle();
// The magnifier at the right end of the search field (a white field): a
// 16-pixel glyph and 6 pixels of room to the field's rounded edge.
QImage SearchMark();
// The zoom cursor (hot spot in the middle): a magnifier, white on a dark
// outline so that it shows on any picture.
QImage Cursor();
// The picture of a play-list row: a film frame with a play mark.
QImage Photo();
// The program's icon, 48 x 48: the emblem.
QImage WindowIcon();
// The small logo of the title bar (bars of 30 and 40 pixels): the emblem and
// the name, light on the bar's red.
QImage LogoSmall();

}  // namespace wjart
