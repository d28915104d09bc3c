#pragma once
// What player tests share with their main: a temporary home folder (also the
// folder of the settings file) made for the test process.
#include <QString>

#include "TestUtil.h"

namespace wjplayertest {

wjkit::TempDir& Home();
// The settings file of the process: wjplayertestEx.ini in the home folder.
// Each test case runs in a process of its own, so a test may write it before
// its first setting is read.
QString SettingsPath();

}  // namespace wjplayertest
