#ifndef CUSTOMWIDGET_H
#define CUSTOMWIDGET_H
#include <QWidget>

// The welcome page's background: the compiled-in background picture
// stretched over the whole widget.
class CustomWidget : public QWidget {
    Q_OBJECT
public:
    explicit CustomWidget(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

#endif
