#include "Widget_Popup.h"

#include <QDebug>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>

#include "DesktopShell.h"
#include "Picture_label.h"
#include "PlayerLog.h"

namespace {

const int kCloseIntervalMs = 3000;
const int kWidth = 200;
const int kHeight = 150;  // at least
const int kMarginX = 20;
const int kMarginY = 10;
const int kLinkWidth = kWidth - 2 * kMarginX;
const QChar kZeroWidthSpace(0x200B);

// The text with a place to break between any two letters of a word that is
// wider than a line, so that no word runs out of the notice.
QString BreakableText(const QString& text, const QFontMetrics& metrics, int width)
{
    QString out;
    const QStringList words = text.split(QLatin1Char(' '));
    for (int i = 0; i < words.size(); ++i) {
        if (i > 0)
            out += QLatin1Char(' ');
        const QString& word = words[i];
        if (metrics.horizontalAdvance(word) <= width) {
            out += word;
            continue;
        }
        for (int k = 0; k < word.size(); ++k) {
            if (k > 0 && !word[k].isLowSurrogate())
                out += kZeroWidthSpace;
            out += word[k];
        }
    }
    return out;
}

// The text with its middle given way to an ellipsis, `kept` of its
// characters left, as many before it as after it (never half a pair).
QString ElideMiddle(const QString& text, int kept)
{
    int head = kept - kept / 2;
    int tail = kept / 2;
    if (head > 0 && head < text.size() && text[head].isLowSurrogate())
        --head;
    if (tail > 0 && tail < text.size() && text[text.size() - tail].isLowSurrogate())
        --tail;
    return text.left(head) + QChar(0x2026) + text.right(tail);
}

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
    setFixedSize(kWidth, kHeight);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setWindowFlags(Qt::ToolTip);

    m_pLabText->setCursor(Qt::PointingHandCursor);
    m_pLabText->setWordWrap(true);
    m_pLabText->setStyleSheet(QStringLiteral("color:white;"));
    m_pLabText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                                       Qt::LinksAccessibleByKeyboard);
    connect(m_pLabText, SIGNAL(openFileReq()), this, SLOT(openFolder()));

    m_pLayout->setSpacing(2);
    m_pLayout->setContentsMargins(kMarginX, kMarginY, kMarginX, kMarginY);
    m_pLayout->addWidget(m_pLabText);

    m_pTimer->setInterval(kCloseIntervalMs);
    connect(m_pTimer, SIGNAL(timeout()), this, SLOT(closeResponse()));
}

bool Widget_Popup::setText(const QString& text, int kind)
{
    m_nKind = kind;
    m_strText = text;
    if (kind == 0) {
        // A message, shown as it is: never read as markup. It is shown whole:
        // a word wider than a line (a long path) may break anywhere, and the
        // notice grows to hold every line, up to the screen's height. A text
        // taller than that keeps its beginning and its end, and its middle
        // (the folders of a long path) gives way to an ellipsis.
        m_pLabText->setTextFormat(Qt::PlainText);
        ensurePolished();
        m_pLabText->ensurePolished();
        const int width = kWidth - kMarginX * 2;
        const QFontMetrics metrics(m_pLabText->font());
        int tallest = QWIDGETSIZE_MAX;
        if (QScreen* screen = QGuiApplication::primaryScreen())
            tallest = screen->availableGeometry().height();
        auto heightOf = [&](const QString& shown) {
            m_pLabText->setText(BreakableText(shown, metrics, width));
            return m_pLabText->heightForWidth(width) + kMarginY * 2;
        };
        int height = heightOf(text);
        if (height > tallest) {
            // The most characters that fit.
            int fits = 0, over = text.size();
            while (over - fits > 1) {
                const int kept = (fits + over) / 2;
                if (heightOf(ElideMiddle(text, kept)) <= tallest)
                    fits = kept;
                else
                    over = kept;
            }
            height = heightOf(ElideMiddle(text, fits));
        }
        setFixedSize(kWidth, qMax(kHeight, height));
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

QSize Widget_Popup::sizeHint() const { return size(); }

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
