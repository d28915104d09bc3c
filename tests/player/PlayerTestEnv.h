#pragma once
// What player tests share with their main: a temporary home folder (also the
// folder of the settings file) made for the test process, a language whose
// texts name their own IDs, and screenshots kept for review.
#include <QCoreApplication>
#include <QMouseEvent>
#include <QImage>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <vector>

#include "TestUtil.h"

namespace wjplayertest {

wjkit::TempDir& Home();
// The settings file of the process: wjplayertestEx.ini in the home folder.
QString SettingsPath();
// Empties the settings store of the process and removes its file, as a test
// that reads or writes settings does before and after it runs: the store is
// opened once per process and every test of a program may run in the same one.
void FreshSettings();

// Loads a language table whose string n is "#n" (IDs 0 to 99), so a widget's
// texts show which IDs it asked for.
void UseNumberedLanguage();

// The languages the build puts beside the player, by their file's name
// without ".xml": English, German, Russian, Portuguese, simplified and
// traditional Chinese, Japanese.
const QStringList& LanguageNames();
// Loads one of them as the program's language table.
void UseLanguage(const QString& name);
// The application style sheet of the player, applied while it lives.
class PlayerStyle {
public:
    PlayerStyle();
    ~PlayerStyle();
};

// A line a user's terminal may show: a warning or an error (FFmpeg's lines,
// "FFmpeg: ...", are its errors), nothing that only tells what goes on.
inline bool IsWarningOrError(const QString& line)
{
    return line.startsWith(QLatin1String("FFmpeg: ")) ||
           line.contains(QRegularExpression(QStringLiteral("warn|error|fail|cannot|could not"),
                                            QRegularExpression::CaseInsensitiveOption));
}

// The texts of the notices on screen, in no particular order (without the
// places to break a long word that a notice adds).
QStringList NoticeTexts();

// Saves the widget's grab() as <build>/screenshots/<name>.png for review;
// the path written, or an empty text when it could not be saved.
QString SaveScreenshot(QWidget* widget, const QString& name);

// A text of a shown label or button as the widget's picture has it: inked
// (pixels of a colour other than the ground in its place) and whole (as
// wide as its place at most).
struct ShownText {
    QString name;  // object name
    QString text;
    bool inked = false;
    bool whole = false;
};
// Every visible label and button under `root` with a plain text, read from
// `picture`, the grab of `root`.
std::vector<ShownText> TextsOnPicture(QWidget* root, const QImage& picture);

// Saves the screenshot `name` of `widget` and reads it back: it shows texts,
// every one of them inked and whole, among them each of `mustShow`.
void ExpectEveryTextShown(QWidget* widget, const QString& name, const QStringList& mustShow = {});

// Sends a mouse event at a global position to a widget, as the window system
// would; whether the widget accepted it.
inline bool SendMouse(QWidget* widget, QEvent::Type type, Qt::MouseButton button, QPoint global)
{
    const QPointF local = widget->mapFromGlobal(global);
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, local, local, global, button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
    return event.isAccepted();
}

}  // namespace wjplayertest
