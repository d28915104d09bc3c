/*
 * Keeps a pointer to the current message sink and turns each text into a Widget_Popup placed at
 * the bottom right of the primary screen. Constructing a sink makes it current. Destroying it
 * clears the pointer only while it is still current, so a newer sink set by setCurrent stays. The
 * free operator<< lets callers write Msg() << text without first checking for a sink.
 */
#include "Model_MsgHelper.h"

#include <QDebug>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>

#include "Widget_Popup.h"

Model_MsgHelper* Model_MsgHelper::s_pCurrent = nullptr;

Model_MsgHelper::Model_MsgHelper(QObject* parent) : QObject(parent) { s_pCurrent = this; }

Model_MsgHelper::~Model_MsgHelper()
{
    if (s_pCurrent == this)
        s_pCurrent = nullptr;
}

Model_MsgHelper* Model_MsgHelper::current() { return s_pCurrent; }

void Model_MsgHelper::setCurrent(Model_MsgHelper* sink) { s_pCurrent = sink; }

Model_MsgHelper& Model_MsgHelper::operator<<(const QString& text)
{
    Popup(text, 0);
    return *this;
}

void Model_MsgHelper::Popup(const QString& text, int kind)
{
    if (text.isEmpty())
        return;
    Widget_Popup* popup = new Widget_Popup();
    // setText refuses any kind outside 0 to 3, and nothing else holds the popup, so it is deleted
    // here.
    if (!popup->setText(text, kind)) {
        delete popup;
        return;
    }
    // Bottom right of the primary screen's available area; notices shown
    // close together lie on top of one another.
    QRect area;
    if (QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    const QSize size = popup->size();
    popup->move(area.x() + area.width() - size.width() - 1, area.y() + area.height() - size.height());
    popup->show();
}

Model_MsgHelper* Msg() { return Model_MsgHelper::current(); }

Model_MsgHelper* operator<<(Model_MsgHelper* sink, const QString& text)
{
    // With no sink, the text is logged and the null pointer is passed on, so further chained texts
    // are logged too.
    if (!sink) {
        qWarning() << "no message sink for:" << text;
        return sink;
    }
    *sink << text;
    return sink;
}
