#ifndef WIDGET_LAYOUTMENU_H
#define WIDGET_LAYOUTMENU_H
#include <QFrame>

namespace Ui {
class Widget_LayoutMenu;
}

// The pop-up picker of the video grid's layout: four buttons for grids of
// 1 x 1 to 4 x 4 windows. It closes when the user clicks elsewhere.
class Widget_LayoutMenu : public QFrame {
    Q_OBJECT
public:
    explicit Widget_LayoutMenu(QWidget* parent = nullptr);
    ~Widget_LayoutMenu() override;

    void Init();
    void InitText();

signals:
    // The side n of the chosen n x n grid, 1 to 4.
    void currentIndexChanged(int index);

private slots:
    void layout1Response();
    void layout4Response();
    void layout9Response();
    void layout16Response();

private:
    Ui::Widget_LayoutMenu* m_pUi;
};

#endif
