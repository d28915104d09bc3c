#pragma once
// Tool tips drawn in the application's tool-tip style. A widget's style
// sheet without a selector (the buttons' pictures,
// "background-image:url(...)") holds for every widget it parents, and Qt
// makes a widget's tool tip a child of it: the tip would draw the button's
// picture strip behind its text. The tips of such widgets are shown for
// their window instead, over the widget's place.
#include <QObject>

class PlainToolTips : public QObject {
    Q_OBJECT
public:
    // Watches the whole application (once; later calls do nothing).
    static void Install();

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};
