#ifndef WIDGET_WELCOME_H
#define WIDGET_WELCOME_H
#include <QWidget>

// The main window's first page, shown before anything plays. A file dropped
// on it (from the desktop or as a row of the play list) is handed on when
// the edition accepts its kind.
class Widget_Welcome : public QWidget {
    Q_OBJECT
public:
    explicit Widget_Welcome(QWidget* parent = nullptr);

signals:
    void DropFileToWelcome(QString file);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

#endif
