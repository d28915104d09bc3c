/*
 * Builds the frameless window's title bar in a fixed order: widgets, layout, style, texts, then
 * connections, so each step finds the members the step before created. Edition flags in
 * WJAppSettings choose between the logo and the title. The language mask decides which checkable
 * language actions the menu offers. Menu choices either become signals (a language index, a
 * settings refresh) or open dialogs the bar owns. Presses, moves and double-clicks on the bar
 * become move and maximise requests for the owner, and each event is ignored so that it also
 * reaches the parent.
 */
#include "Widget_TitleBar.h"

#include <QAction>
#include <QCoreApplication>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QResizeEvent>
#include <QToolButton>

#include "DesktopDialogs.h"
#include "GlobalArg.h"
#include "WJAppSettings.h"
#include "Widget_About.h"
#include "Widget_Settings.h"
#include "XmlLanguage.h"
#include "PlayerLog.h"

namespace {

// Fixed height of the bar, and the tallest a logo picture is shown.
const int kBarHeight = 30;
// Side of each square button; the popup menu opens this far below the top of the menu button.
const int kButtonSize = 26;
// The About and settings dialogs are parentless, frameless and kept on top.
const Qt::WindowFlags kDialogFlags = Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;

// Text ID of the language of mask bit `bit`.
int LanguageTextId(int bit) { return bit + 2; }

}  // namespace

// Read once by CreateWidget, so tests must replace it before a bar is built.
Widget_TitleBar::PictureFolderGetter Widget_TitleBar::s_pictureFolder = &Widget_TitleBar::ExecutableFolder;

Widget_TitleBar::Widget_TitleBar(QWidget* parent) : QFrame(parent)
{
    // Made here, hidden, and kept for the bar's life; the settings dialog is made only when it is
    // first shown.
    m_pAboutDlg = new Widget_About();
    m_pAboutDlg->setWindowFlags(kDialogFlags);
    m_pAboutDlg->hide();

    CreateWidget();
    CreateLayout();
    SetStyle();
    SetUiText();
    CreateConnection();
}

Widget_TitleBar::~Widget_TitleBar()
{
    delete m_pSettingsDlg;
    delete m_pAboutDlg;
}

QString Widget_TitleBar::ExecutableFolder()
{
    const QString exe = QCoreApplication::applicationFilePath();
    // Keeps everything up to and including the last slash, so /opt/player/app gives /opt/player/.
    // With no slash, lastIndexOf gives -1 and the result is empty.
    return exe.left(exe.lastIndexOf('/') + 1);
}

void Widget_TitleBar::ShowLogo(const QString& path)
{
    QPixmap picture(path);
    // Only taller pictures are scaled: one 60 pixels high becomes 30 high with its width halved. A
    // picture that fails to load has height 0 and is set as it is.
    if (picture.height() > kBarHeight)
        picture = picture.scaledToHeight(kBarHeight, Qt::SmoothTransformation);
    m_pLabLogo->setPixmap(picture);
    m_pLabLogo->show();
}

void Widget_TitleBar::CreateWidget()
{
    WJAppSettings* settings = WJAppSettings::instance();
    const QString folder = s_pictureFolder();

    m_pLabLogo = new QLabel(this);
    m_pLabLogo->hide();
    m_pLabTitle = new QLabel(this);
    // The logo label stays hidden unless a flag shows a picture; with m_bQZ alone the title stays
    // visible beside it.
    if (settings->m_bQZ)
        ShowLogo(folder + "window.png");
    m_pLabTitle->setText(settings->m_bGORMIC ? QStringLiteral("Gormic Video Player") : *GlobalArg::programName());
    // These flags replace the title with the small logo. If m_bQZ is also set, this later call
    // replaces its picture.
    if (settings->m_bPLONKATER || settings->m_bOLPIN || settings->m_bBREXIL) {
        ShowLogo(folder + "logo_small.png");
        m_pLabTitle->hide();
    }

    m_pBtnMin = new QToolButton(this);
    m_pBtnMax = new QToolButton(this);
    m_pBtnClose = new QToolButton(this);
    m_pBtnMenu = new QToolButton(this);
    m_pMenuLanguage = new QMenu(this);
    m_pActLanguage = new QAction(this);
    m_pActShowSettings = new QAction(this);
    m_pActShowAbout = new QAction(this);

    const quint32 mask = settings->LanguageMask.value();
    const quint32 current = settings->LanguageCurrent.value();
    // Adds one action per set bit, in bit order, so index i in m_languageActions is the i-th set
    // bit, not bit i: mask 0b101 gives bits 0 and 2 at indices 0 and 1. An action is checked only
    // when its single bit equals LanguageCurrent.
    for (int bit = 0; bit < 32; ++bit) {
        const quint32 value = quint32(1) << bit;
        if (!(mask & value))
            continue;
        QAction* action = new QAction(m_pMenuLanguage);
        // The bit is kept so SetUiText can reload the action's text later.
        action->setData(bit);
        m_languageActions.append(action);
        const QString text = LoadStringFromID(LanguageTextId(bit));
        qCDebug(lcPlayer) << "language" << bit << text;
        action->setText(text);
        action->setCheckable(true);
        action->setChecked(value == current);
        m_pMenuLanguage->addAction(action);
    }
    m_pActLanguage->setMenu(m_pMenuLanguage);
}

void Widget_TitleBar::CreateLayout()
{
    m_pLayoutBar = new QHBoxLayout(this);
    m_pLayoutBar->setSpacing(0);
    m_pLayoutBar->setContentsMargins(0, 0, 0, 0);
    // Only this flag adds a left margin before the logo.
    if (WJAppSettings::instance()->m_bPLONKATER)
        m_pLayoutBar->addSpacing(16);
    m_pLayoutBar->addWidget(m_pLabLogo);
    m_pLayoutBar->addSpacing(10);
    m_pLayoutBar->addWidget(m_pLabTitle);
    m_pLayoutBar->addSpacing(10);
    m_pLayoutBar->addStretch();
    m_pLayoutBar->addWidget(m_pBtnMenu);
    m_pLayoutBar->addWidget(m_pBtnMin);
    m_pLayoutBar->addWidget(m_pBtnMax);
    m_pLayoutBar->addWidget(m_pBtnClose);
}

void Widget_TitleBar::SetStyle()
{
    setObjectName("widget_titlebar");
    setFixedHeight(kBarHeight);
    m_pLabTitle->setObjectName("TitleLabel");
    m_pLabTitle->setFixedWidth(300);
    m_pLabTitle->setAlignment(Qt::AlignVCenter);
    for (QToolButton* button : {m_pBtnMin, m_pBtnMax, m_pBtnClose, m_pBtnMenu})
        button->setFixedSize(kButtonSize, kButtonSize);
    m_pBtnMenu->setObjectName("ToolButton0");
    m_pBtnMenu->setStyleSheet("background-image:url(:/icons/gray1/menu.png)");
    m_pBtnMin->setObjectName("ToolButton0");
    m_pBtnMin->setStyleSheet("background-image:url(:/icons/gray1/min.png)");
    m_pBtnMax->setObjectName("ToolButtonMax");
    // Checkable so it can show the maximised state; a double-click on the bar toggles it too.
    m_pBtnMax->setCheckable(true);
    m_pBtnMax->setChecked(false);
    m_pBtnClose->setObjectName("ToolButton0");
    m_pBtnClose->setStyleSheet("background-image:url(:/icons/gray1/exit.png)");
}

void Widget_TitleBar::SetUiText()
{
    m_pActLanguage->setText(LoadStringFromID(32));
    m_pActShowSettings->setText(LoadStringFromID(33));
    m_pActShowAbout->setText(LoadStringFromID(34));
    for (QAction* action : m_languageActions)
        action->setText(LoadStringFromID(LanguageTextId(action->data().toInt())));
    // The dialog exists only once the settings have been shown.
    if (m_pSettingsDlg)
        m_pSettingsDlg->setUiText();
}

void Widget_TitleBar::CreateConnection()
{
    connect(m_pBtnMenu, SIGNAL(clicked()), this, SLOT(OnMenuBtnClicked()));
    connect(m_pActShowSettings, SIGNAL(triggered()), this, SLOT(ShowSettingsWindow()));
    connect(m_pMenuLanguage, SIGNAL(triggered(QAction*)), this, SLOT(ChangeLanguage(QAction*)));
    connect(m_pActShowAbout, SIGNAL(triggered(bool)), this, SLOT(ShowAboutWindow()));
}

void Widget_TitleBar::OnMenuBtnClicked()
{
    // Each click makes a new menu; the previous one goes (the actions and the
    // language submenu belong to the bar and stay).
    if (m_pMenuPopup) {
        // Deleting the old menu leaves its actions, which the bar owns, so each new menu can add
        // them again.
        m_pMenuPopup->hide();
        delete m_pMenuPopup;
    }
    m_pMenuPopup = new QMenu(this);
    m_pMenuPopup->addAction(m_pActLanguage);
    m_pMenuPopup->addAction(m_pActShowSettings);
    m_pMenuPopup->addAction(m_pActShowAbout);
    // Opens just below the menu button, aligned with its left edge.
    m_pMenuPopup->popup(m_pBtnMenu->mapToGlobal(QPoint(0, 0)) + QPoint(0, kButtonSize));
}

void Widget_TitleBar::ChangeLanguage(QAction* action)
{
    int chosen = -1;
    // Unchecks every other language action itself. chosen is the index within m_languageActions,
    // or -1 when the action is not among them.
    for (int i = 0; i < m_languageActions.size(); ++i) {
        const bool isChosen = m_languageActions[i] == action;
        m_languageActions[i]->setChecked(isChosen);
        if (isChosen)
            chosen = i;
    }
    emit ChangeLanguageRequest(chosen);
}

void Widget_TitleBar::ShowSettingsWindow()
{
    if (!m_pSettingsDlg) {
        // Created on first use and reused afterwards; its refreshSettings is forwarded as the
        // bar's own signal.
        m_pSettingsDlg = new Widget_Settings();
        connect(m_pSettingsDlg, SIGNAL(refreshSettings()), this, SIGNAL(refreshSettings()));
        m_pSettingsDlg->setWindowFlags(kDialogFlags);
    }
    // Reloads the dialog's values on every showing.
    m_pSettingsDlg->InitParamter();
    ShowAboveThisWindow(m_pSettingsDlg);
}

void Widget_TitleBar::ShowAboutWindow() { ShowAboveThisWindow(m_pAboutDlg); }

void Widget_TitleBar::ShowAboveThisWindow(QWidget* dialog)
{
    // Above the player under a window manager, also while it stays on top;
    // one already open comes to the front again.
    KeepAboveOwner(dialog, this);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void Widget_TitleBar::mousePressEvent(QMouseEvent* event)
{
    // Only the left button starts a drag. Global positions are used so that the window moving
    // under the pointer does not change the deltas.
    if (event->button() == Qt::LeftButton) {
        m_lastPos = event->globalPos();
        m_bDragging = true;
    }
    event->ignore();
}

void Widget_TitleBar::mouseMoveEvent(QMouseEvent* event)
{
    if (m_bDragging) {
        m_curPos = event->globalPos();
        // Emits the step since the last move: from (100,50) to (104,53) it asks for a move of
        // (4,3).
        emit moveWindowRequest(m_curPos - m_lastPos);
        m_lastPos = m_curPos;
    }
    event->ignore();
}

void Widget_TitleBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_bDragging = false;
    event->ignore();
}

void Widget_TitleBar::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Flips the maximise button's check before asking, so the button follows each request.
    m_pBtnMax->setChecked(!m_pBtnMax->isChecked());
    emit maxWindowRequest();
    event->ignore();
}

void Widget_TitleBar::resizeEvent(QResizeEvent* event)
{
    // The title label, fixed at 300 pixels wide, is put at the bottom of its siblings so the
    // buttons stay above it where they overlap.
    m_pLabTitle->lower();
    QFrame::resizeEvent(event);
}
