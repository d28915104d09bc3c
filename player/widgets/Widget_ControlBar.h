#ifndef WIDGET_CONTROLBAR_H
#define WIDGET_CONTROLBAR_H
#include <QFrame>
#include <QLabel>
#include <QToolButton>

#include "Slider.h"

// The play controls shown under the video grid while it is full screen. Its
// controls are the form's, published under the form's names: the main
// window relays their signals to its own controls and writes times,
// positions and states into them. The bar hides itself when the mouse
// leaves it.
class Widget_ControlBar : public QFrame {
    Q_OBJECT
public:
    explicit Widget_ControlBar(QWidget* parent = nullptr);

    // Installed on the bar itself; never stops an event.
    bool eventFilter(QObject* object, QEvent* event) override;

    // Upper row: current time, position (0 to 10000), total time.
    QLabel* label = nullptr;
    Slider* m_pSlCBTime = nullptr;
    QLabel* label_2 = nullptr;
    // Lower row, left to right.
    QToolButton* m_pBtnCBSlow = nullptr;
    QToolButton* m_pBtnCBSingleBack = nullptr;
    QToolButton* m_pBtnCBPlay = nullptr;
    QToolButton* m_pBtnCBStop = nullptr;
    QToolButton* m_pBtnCBSingleFoward = nullptr;
    QToolButton* m_pBtnCBFast = nullptr;
    QLabel* m_pLabCBStatus = nullptr;  // the speed text
    QToolButton* m_pBtnCBSound = nullptr;
    Slider* m_pSlCBSound = nullptr;  // volume, 0 to 100
};

#endif
