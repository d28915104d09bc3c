#ifndef WIDGET_ABOUT_H
#define WIDGET_ABOUT_H
#include <QFrame>

class QLabel;
class QToolButton;

// The About window: the program's icon from the executable folder, the
// version of the settings store and a notice about the toolkit.
class Widget_About : public QFrame {
    Q_OBJECT
public:
    // Shows "window.png" from the executable folder.
    explicit Widget_About(QWidget* parent = nullptr);
    // Shows the picture at iconPath; nothing when it cannot be read.
    Widget_About(QWidget* parent, const QString& iconPath);

    // "window.png" in the executable's folder.
    static QString IconPath();
    // The three lines about the toolkit that the window shows.
    static QString ToolkitNotice();

    // The form's widgets.
    QToolButton* m_pBtnClose = nullptr;
    QLabel* m_pLabIcon = nullptr;
    QLabel* m_pLabVersion = nullptr;
    QLabel* m_pLabelInfo = nullptr;

public slots:
    void OnCloseClicked();

private:
    // The version line is set once: a later change of language keeps it.
    void setUiText();
};

#endif
