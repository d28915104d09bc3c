#ifndef PLAYERSTARTUP_H
#define PLAYERSTARTUP_H
// The player's start-up after the single-instance check, and its shut-down:
// style sheet, adapter, settings beside the executable, edition, language,
// the main window. main() runs it; the end-to-end test runs the same.
#include <QString>

class QApplication;
class QSettings;
class QTranslator;
class QuitOnSignal;
class window_main;

class PlayerStartup {
public:
    // The settings pair beside the executable: the lower-case ".ini" file and
    // the lower-case "Ex.ini" settings file; a missing one is copied from the
    // other. The program name's own case names the same two files (on a
    // case-sensitive file system too). The settings file's path.
    static QString PrepareSettingsPair(const QString& folder, const QString& program);

    // Everything up to the shown main window; `executable` is the program's
    // full path (its folder holds the settings, the language files and the
    // kept play list; its complete base name is the program's name).
    window_main* Start(QApplication* app, const QString& executable);
    // From Start on, SIGTERM, SIGINT and SIGHUP quit the UI loop as closing
    // the main window does. Shutdown puts their default handling back,
    // releases the libraries and the language table, then destroys the
    // window, the translator and the settings object, in that order.
    void Shutdown(int result);

private:
    window_main* m_pWindow = nullptr;
    QTranslator* m_pTranslator = nullptr;
    QSettings* m_pSettings = nullptr;
    QuitOnSignal* m_pQuitOnSignal = nullptr;
};

#endif
