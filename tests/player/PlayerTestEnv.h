#pragma once
// What player tests share with their main: a temporary home folder (also the
// folder of the settings file) made for the test process, a language whose
// texts name their own IDs, and screenshots kept for review.
#include <QString>

#include "TestUtil.h"

class QWidget;

namespace wjplayertest {

wjkit::TempDir& Home();
// The settings file of the process: wjplayertestEx.ini in the home folder.
// Each test case runs in a process of its own, so a test may write it before
// its first setting is read.
QString SettingsPath();

// Loads a language table whose string n is "#n" (IDs 0 to 99), so a widget's
// texts show which IDs it asked for.
void UseNumberedLanguage();

// Saves the widget's grab() as <build>/screenshots/<name>.png for review;
// the path written, or an empty text when it could not be saved.
QString SaveScreenshot(QWidget* widget, const QString& name);

}  // namespace wjplayertest
