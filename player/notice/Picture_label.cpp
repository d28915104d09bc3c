/*
 * Emits openFileReq() once the base label has handled the press, for example to start a text
 * selection.
 */
#include "Picture_label.h"

#include <QMouseEvent>

Picture_label::Picture_label(QWidget* parent) : QLabel(parent) {}

void Picture_label::mousePressEvent(QMouseEvent* event)
{
    QLabel::mousePressEvent(event);
    emit openFileReq();
    event->ignore();
}
