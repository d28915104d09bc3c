/*
 * Paints the background picture stretched over the whole widget, with smoothing.
 */
#include "CustomWidget.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>

CustomWidget::CustomWidget(QWidget* parent) : QWidget(parent) {}

void CustomWidget::paintEvent(QPaintEvent* event)
{
    // The picture is loaded from the resources again on every paint.
    const QPixmap picture(":/icons/gray1/background.png");
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawPixmap(QRect(0, 0, width(), height()), picture);
    event->accept();
}
