#include "Widget_Popup.h"

#include <QDebug>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QTimer>
#include <QVBoxLayout>

#include "DesktopShell.h"
#include "Picture_label.h"
#include "PlayerLog.h"

namespace {

const int kCloseIntervalMs = 3000;
const int kLinkWidth = 160;

}  // namespace

Widget_Popup::Widget_Popup(QWidget* parent)
    : QWidget(parent),
      m_pLayout(new QVBoxLayout(this)),
      m_pTimer(new QTimer(this)),
      m_pLabText(new Picture_label(this)),
      m_nKind(0)
{
    setObjectName(QStringLiteral("PopupWidget"));
    setAttribute(Qt::WA_StyledBackground);  // the style sheet paints its background
    setFixedSize(200, 150);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setWindowFlags(Qt::ToolTip);

    m_pLabText->setCursor(Qt::PointingHandCursor);
    m_pLabText->setWordWrap(true);
    m_pLabText->setStyleSheet(QStringLiteral("color:white;"));
    m_pLabText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                                       Qt::LinksAccessibleByKeyboard);
    connect(m_pLabText, SIGNAL(openFileReq()), this, SLOT(openFolder()));

    m_pLayout->setSpacing(2);
    m_pLayout->setContentsMargins(20, 10, 20, 10);
    m_pLayout->addWidget(m_pLabText);

    m_pTimer->setInterval(kCloseIntervalMs);
    connect(m_pTimer, SIGNAL(timeout()), this, SLOT(closeResponse()));
}

bool Widget_Popup::setText(const QString& text, int kind)
{
    m_nKind = kind;
    m_strText = text;
    if (kind == 0) {
        // A message, shown as it is: never read as markup.
        m_pLabText->setTextFormat(Qt::PlainText);
        m_pLabText->setText(text);
    } else if (kind >= 1 && kind <= 3) {
        // A path: a green link to the whole path showing its beginning. Both
        // are escaped, so no character of the path can end the link or add
        // markup of its own.
        const QString elided = QFontMetrics(QGuiApplication::font()).elidedText(text, Qt::ElideRight, kLinkWidth);
        m_pLabText->setTextFormat(Qt::RichText);
        m_pLabText->setText(QStringLiteral("<a style=\"color:green;\" href = \"") + text.toHtmlEscaped() +
                            QStringLiteral("\">") + elided.toHtmlEscaped() + QStringLiteral("</a>"));
    } else {
        return false;
    }
    m_pTimer->start();
    return true;
}

QSize Widget_Popup::sizeHint() const { return QSize(200, 150); }

void Widget_Popup::closeResponse()
{
    m_pTimer->stop();
    disconnect(m_pTimer, SIGNAL(timeout()), this, SLOT(closeResponse()));
    close();
    deleteLater();
}

void Widget_Popup::openFolder()
{
    // A plain message names no file.
    if (m_nKind < 1 || m_nKind > 3)
        return;
    // Backslashes are kept: they are part of a Linux file name.
    const QString path = m_strText;
    qCDebug(lcPlayer) << "strTemp = " + path;
    DesktopShell::revealInFileBrowser(path);
}

void Widget_Popup::enterEvent(QEvent* event)
{
    m_pTimer->stop();
    QWidget::enterEvent(event);
}

void Widget_Popup::leaveEvent(QEvent* event)
{
    m_pTimer->start(kCloseIntervalMs);
    QWidget::leaveEvent(event);
}
