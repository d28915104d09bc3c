/*
 * Keeps a button's text whole, either by shrinking its font or by widening the button.
 */
#include "ButtonText.h"

#include <QAbstractButton>
#include <QString>

#include <algorithm>

namespace ButtonText {

void FitSize(QAbstractButton* button, const QString& sheet, int largestPx)
{
    button->setStyleSheet(sheet);
    // The separator is added only when the sheet does not already end in a semicolon.
    const QString joint = sheet.endsWith(QLatin1Char(';')) ? QString() : QStringLiteral(";");
    // Each step appends one smaller size to the original sheet, so sizes never pile up. For
    // example, largestPx 14 tries 13, 12 and so on down to 8, while the hint is wider than the
    // maximum width.
    for (int px = largestPx - 1; px >= 8 && button->sizeHint().width() > button->maximumWidth(); --px)
        button->setStyleSheet(sheet + joint + QStringLiteral("font-size:%1px").arg(px));
}

void FitWidth(QAbstractButton* button, int least)
{
    button->setFixedWidth(std::max(least, button->sizeHint().width()));
}

}  // namespace ButtonText
