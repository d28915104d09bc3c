/*
 * Builds the About window from its form: the widgets are copied out of a local form object into
 * public pointers, the icon is loaded from the given path, and the version and toolkit lines are
 * written once here. Closing only hides the frame, so it can be shown again without being rebuilt.
 */
#include "Widget_About.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPixmap>

#include "WJAppSettings.h"
#include "XmlLanguage.h"
#include "ui_Widget_About.h"
#include "PlayerLog.h"

Widget_About::Widget_About(QWidget* parent) : Widget_About(parent, IconPath()) {}

Widget_About::Widget_About(QWidget* parent, const QString& iconPath) : QFrame(parent)
{
    // The form object lives only in the constructor; setupUi parents its widgets to this frame, so
    // the copied pointers stay valid after it goes.
    Ui::Widget_About form;
    form.setupUi(this);
    m_pBtnClose = form.m_pBtnClose;
    m_pLabIcon = form.m_pLabIcon;
    m_pLabVersion = form.m_pLabVersion;
    m_pLabelInfo = form.m_pLabelInfo;
    setObjectName("AboutWidget");
    setFixedSize(400, 300);

    qCDebug(lcPlayer) << "strIcon = " << iconPath;
    const QPixmap icon(iconPath);
    // A missing or unreadable file gives a null pixmap, and then the label is cleared.
    if (!icon.isNull())
        m_pLabIcon->setPixmap(icon);
    else
        m_pLabIcon->clear();

    setUiText();
    m_pLabelInfo->setText(ToolkitNotice());

    m_pBtnClose->setObjectName("ToolButton0");
    m_pBtnClose->setStyleSheet("background-image:url(:/icons/gray1/exit.png)");
    connect(m_pBtnClose, SIGNAL(clicked(bool)), this, SLOT(OnCloseClicked()));
}

QString Widget_About::IconPath()
{
    const QString exe = QCoreApplication::applicationFilePath();
    // Keeps everything up to and including the last slash, so "/opt/app/player" gives
    // "/opt/app/window.png"; with no slash, lastIndexOf gives -1, left(0) is empty and the result
    // is just "window.png".
    return exe.left(exe.lastIndexOf('/') + 1) + "window.png";
}

QString Widget_About::ToolkitNotice()
{
    return QStringLiteral("This program uses Qt version " QT_VERSION_STR " (qt.io).\n"
                          "Copyright (C) The Qt Company Ltd. and other contributors.\n"
                          "Qt is licensed under the terms of the GNU LGPLv3.");
}

void Widget_About::setUiText()
{
    // The text loaded for ID 77 is put before the version held by the settings.
    m_pLabVersion->setText(LoadStringFromID(77) + WJAppSettings::instance()->m_strVersion);
}

void Widget_About::OnCloseClicked() { hide(); }
