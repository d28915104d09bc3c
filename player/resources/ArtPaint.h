#pragma once
// What every picture of the player's art shares: the palette, empty
// pictures and the mapping of the 24 x 24 glyph box.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRectF>

namespace wjart {

inline const QColor kGlyph(206, 196, 198);            // glyph on the dark backgrounds
inline const QColor kGlyphHover(255, 255, 255);       // glyph under the mouse, pressed or checked
inline const QColor kPlateHover(255, 255, 255, 40);   // plate under the mouse
inline const QColor kAccent(200, 38, 64);             // checked
inline const QColor kAccentDeep(150, 14, 40);         // pressed
inline const QColor kGlyphDisabled(206, 196, 198, 70);
inline const QColor kNavy(40, 44, 75);                // text of the settings dialog

// A transparent picture.
inline QImage NewImage(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Maps the 24 x 24 glyph box onto box.
inline void SetBox(QPainter& p, const QRectF& box)
{
    p.resetTransform();
    p.translate(box.topLeft());
    p.scale(box.width() / 24.0, box.height() / 24.0);
}

// The square of the given side centred in outer.
inline QRectF Centred(const QRectF& outer, double side)
{
    return QRectF(outer.center().x() - side / 2, outer.center().y() - side / 2, side, side);
}

}  // namespace wjart
