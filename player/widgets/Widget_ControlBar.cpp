/*
 * Builds the full-screen control bar: the form's widgets are copied into public pointers, the
 * bar's height and both sliders' ranges are fixed, and each button gets the object name and
 * background picture that the style sheets use. Play and sound are made checkable and start
 * unchecked. The bar filters its own events and hides when the pointer leaves it.
 */
#include "Widget_ControlBar.h"

#include <QEvent>

#include "ui_Widget_ControlBar.h"

Widget_ControlBar::Widget_ControlBar(QWidget* parent) : QFrame(parent)
{
    // The form object is local; setupUi parents its widgets to the bar, so the copied pointers
    // outlive it.
    Ui::Widget_ControlBar form;
    form.setupUi(this);
    label = form.label;
    m_pSlCBTime = form.m_pSlCBTime;
    label_2 = form.label_2;
    m_pBtnCBSlow = form.m_pBtnCBSlow;
    m_pBtnCBSingleBack = form.m_pBtnCBSingleBack;
    m_pBtnCBPlay = form.m_pBtnCBPlay;
    m_pBtnCBStop = form.m_pBtnCBStop;
    m_pBtnCBSingleFoward = form.m_pBtnCBSingleFoward;
    m_pBtnCBFast = form.m_pBtnCBFast;
    m_pLabCBStatus = form.m_pLabCBStatus;
    m_pBtnCBSound = form.m_pBtnCBSound;
    m_pSlCBSound = form.m_pSlCBSound;

    setObjectName("ControlBar");
    setFixedHeight(80);

    // Positions run from 0 to 10000, so each step is 0.01 percent of the length; volume runs from
    // 0 to 100.
    m_pSlCBTime->setRange(0, 10000);
    m_pSlCBSound->setRange(0, 100);

    m_pBtnCBStop->setObjectName("ToolButton2");
    m_pBtnCBStop->setStyleSheet("background-image:url(:/icons/gray1/stop.png)");
    m_pBtnCBSingleBack->setObjectName("ToolButton2");
    m_pBtnCBSingleBack->setStyleSheet("background-image:url(:/icons/gray1/singleBack.png)");
    m_pBtnCBSingleFoward->setObjectName("ToolButton2");
    m_pBtnCBSingleFoward->setStyleSheet("background-image:url(:/icons/gray1/singleFoward.png)");
    m_pBtnCBFast->setObjectName("ToolButton2");
    m_pBtnCBFast->setStyleSheet("background-image:url(:/icons/gray1/fast.png)");
    m_pBtnCBSlow->setObjectName("ToolButton2");
    m_pBtnCBSlow->setStyleSheet("background-image:url(:/icons/gray1/slow.png)");
    m_pBtnCBPlay->setObjectName("PlayButton");
    m_pBtnCBPlay->setStyleSheet("background-image:url(:/icons/gray1/play.png)");
    // Play and sound are toggles, and they start unchecked so that their first click checks them.
    m_pBtnCBPlay->setCheckable(true);
    m_pBtnCBPlay->setChecked(false);
    m_pBtnCBSound->setObjectName("ToolButton");
    m_pBtnCBSound->setStyleSheet("background-image:url(:/icons/gray1/sound_off.png)");
    m_pBtnCBSound->setCheckable(true);
    m_pBtnCBSound->setChecked(false);

    setMouseTracking(true);
    installEventFilter(this);
}

bool Widget_ControlBar::eventFilter(QObject* object, QEvent* event)
{
    // Only the bar's own events are looked at, because its child controls are not filtered; a
    // Leave for the bar hides the whole bar.
    if (object == this && event->type() == QEvent::Leave)
        hide();
    return false;
}
