#include "PlainToolTips.h"

#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>

namespace {

// The widget or one of its parents below its window has a style sheet
// without a selector, which a tip shown for it would take on.
bool HasBareStyleSheet(const QWidget* widget)
{
    for (const QWidget* w = widget; w && !w->isWindow(); w = w->parentWidget())
        if (!w->styleSheet().isEmpty() && !w->styleSheet().contains(QLatin1Char('{')))
            return true;
    return false;
}

}  // namespace

void PlainToolTips::Install()
{
    static PlainToolTips* installed = nullptr;
    if (installed || !qApp)
        return;
    installed = new PlainToolTips(qApp);
    qApp->installEventFilter(installed);
}

bool PlainToolTips::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::ToolTip || !watched->isWidgetType())
        return false;
    QWidget* widget = static_cast<QWidget*>(watched);
    if (widget->toolTip().isEmpty() || !HasBareStyleSheet(widget))
        return false;  // Qt's own tip, or the parent's
    QWidget* window = widget->window();
    const QRect place(widget->mapTo(window, QPoint(0, 0)), widget->size());
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), widget->toolTip(), window, place,
                       widget->toolTipDuration());
    return true;
}
