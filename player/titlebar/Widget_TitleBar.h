#ifndef WIDGET_TITLEBAR_H
#define WIDGET_TITLEBAR_H
#include <QFrame>
#include <QList>
#include <QPoint>

class QAction;
class QHBoxLayout;
class QLabel;
class QMenu;
class QToolButton;
class Widget_About;
class Widget_Settings;

// The title bar of the frameless main window: the edition's logo or the
// program's title, a menu (languages offered by the settings, the settings
// dialog, the About window) and the minimise, maximise and close buttons.
// Dragging the bar asks the window to move, a double-click to maximise or
// restore. The owner connects the three window buttons itself.
class Widget_TitleBar : public QFrame {
    Q_OBJECT
public:
    explicit Widget_TitleBar(QWidget* parent = nullptr);
    // The settings dialog and the About window have no parent; they go with
    // the bar.
    ~Widget_TitleBar() override;

    // Reloads the texts of the menu entries and the language actions, and of
    // the settings dialog when it exists.
    void SetUiText();

    // The folder the edition pictures ("window.png", "logo_small.png") are
    // read from, ending with "/": the executable's folder. Replaceable
    // (tests).
    using PictureFolderGetter = QString (*)();
    static PictureFolderGetter s_pictureFolder;
    static QString ExecutableFolder();

    QLabel* m_pLabLogo = nullptr;
    QLabel* m_pLabTitle = nullptr;
    QToolButton* m_pBtnMin = nullptr;
    QToolButton* m_pBtnMax = nullptr;
    QToolButton* m_pBtnClose = nullptr;
    QToolButton* m_pBtnMenu = nullptr;
    QHBoxLayout* m_pLayoutBar = nullptr;
    QMenu* m_pMenuPopup = nullptr;  // the menu of the last click on the menu button
    QMenu* m_pMenuLanguage = nullptr;
    QAction* m_pActLanguage = nullptr;
    QAction* m_pActShowSettings = nullptr;
    QAction* m_pActShowAbout = nullptr;
    QList<QAction*> m_languageActions;  // in bit order of the language mask
    Widget_Settings* m_pSettingsDlg = nullptr;
    Widget_About* m_pAboutDlg = nullptr;

signals:
    void moveWindowRequest(QPoint point);
    void maxWindowRequest();
    void refreshSettings();
    void ChangeLanguageRequest(int i);

public slots:
    void OnMenuBtnClicked();
    void ChangeLanguage(QAction* action);
    void ShowSettingsWindow();
    void ShowAboutWindow();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void CreateWidget();
    void CreateLayout();
    void SetStyle();
    void CreateConnection();
    // Shows the picture at path in the logo label, scaled down to the bar's
    // height when it is taller.
    void ShowLogo(const QString& path);
    // Shows one of the bar's dialogs in front, belonging to the bar's window.
    void ShowAboveThisWindow(QWidget* dialog);

    bool m_bDragging = false;
    QPoint m_lastPos;  // global
    QPoint m_curPos;   // global
};

#endif
