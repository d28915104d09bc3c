#include "Slider.h"

#include <QEvent>
#include <QMouseEvent>

Slider::Slider(QWidget* parent, Qt::Orientation orientation) : QSlider(orientation, parent)
{
    installEventFilter(this);
}

int Slider::ValueAt(int x) const
{
    const int w = width();
    if (w <= 0)
        return minimum();
    const double value = minimum() + double(maximum() - minimum()) * x / w;
    // setValue keeps the result within the range; clamp before the
    // conversion so that a pointer far outside cannot overflow an int.
    if (value >= maximum())
        return maximum();
    if (value <= minimum())
        return minimum();
    return static_cast<int>(value);
}

bool Slider::eventFilter(QObject* object, QEvent* event)
{
    if (object != this || !isEnabled())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            // Held from the press on: the value it jumps to is a held one.
            m_bPressed = true;
            setValue(ValueAt(mouse->pos().x()));
            emit mySliderPressed();
        }
        break;
    }
    case QEvent::MouseMove:
        if (m_bPressed)
            setValue(ValueAt(static_cast<QMouseEvent*>(event)->pos().x()));
        break;
    case QEvent::MouseButtonRelease:
        m_bPressed = false;
        emit mySliderReleased();
        break;
    default:
        break;
    }
    return false;
}
