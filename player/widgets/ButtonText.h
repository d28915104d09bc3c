#pragma once
// A button's text drawn whole, in every language.
class QAbstractButton;
class QString;

namespace ButtonText {

// A button whose width is its picture's keeps that width: it takes `sheet`
// and, when its text is too wide for it, draws the text smaller, from
// `largestPx` (the size the sheet asks for) down to 8 px at the least.
void FitSize(QAbstractButton* button, const QString& sheet, int largestPx);

// A plain button grows (never shrinks below `least`) to hold its text.
void FitWidth(QAbstractButton* button, int least);

}  // namespace ButtonText
