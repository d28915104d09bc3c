#pragma once
// Button pictures. A button picture is a vertical strip of the states of the
// button family that shows it; the style sheet (Tellomar_gray1.qss) shows
// one state at a time, by moving the strip up with a negative top margin or
// by aligning it to the button's top, centre or bottom. Every state is drawn
// inside the rows that no other state's button window reaches.
#include <QImage>

#include <vector>

#include "ArtGlyphs.h"

namespace wjart {

enum class State { Normal, Hover, Pressed, Checked, Disabled };

struct Cell {
    int offset;  // first row of the state in the picture
    State state;
};

// A button family: the width and height of the picture, the rows a button of
// the family shows at a time, and where each state starts.
struct Family {
    int width;
    int height;
    int window;
    std::vector<Cell> cells;
};

// The families shown by a negative top margin, with the style sheet's
// offsets; a picture's height is its last state's offset plus one state.
extern const Family kToolButton0;
extern const Family kToolButton;
extern const Family kToolButton1;
extern const Family kToolButton2;
// The stay-on-top button of the main window is 28 x 27.
extern const Family kToolButton2Stick;
extern const Family kToolButton3;
extern const Family kPlayButton;
extern const Family kSearchBtn;
extern const Family kBtnDelete;

// Families shown by background-position top, center and bottom: the picture
// is three button heights.
Family Thirds(int width, int height);

// Tool buttons on the dark backgrounds: a bare glyph, a faint rounded plate
// under the mouse, an accent plate when pressed or checked, a dim glyph when
// disabled. The glyph takes glyphShare of the plate's side.
QImage PlateStrip(const Family& f, Glyph glyph, double glyphShare = 0.68);
// The play button: a ring, a lit disc under the mouse, an accent disc when
// pressed.
QImage RingStrip(const Family& f, Glyph glyph);
// The delete button of a play-list row, on the row's light colour.
QImage DeleteStrip(const Family& f);
// The layout picker's buttons: a grid of n x n cells on whole pixels.
QImage GridStrip(const Family& f, int n);
// The welcome page's open buttons, the two parts of one pill: the wide left
// part (text and a file glyph) or the narrow right part (a folder glyph).
QImage PillStrip(const Family& f, bool leftPart);
// The settings dialog's page buttons: a tile with the glyph above the text.
QImage TileStrip(const Family& f, Glyph glyph);

}  // namespace wjart
