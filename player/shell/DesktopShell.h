#ifndef DESKTOPSHELL_H
#define DESKTOPSHELL_H
#include <QString>

// What the player asks of the desktop: showing a file in the file browser
// and opening a file with the desktop's default program. Paths always go to
// the other side as one whole argument (a URI of the D-Bus call, or one item
// of a program's argument list); no command shell is involved.
class DesktopShell {
public:
    // Shows the folder of the file `path` in the file browser with the file
    // selected: through the file manager service of the session bus
    // (org.freedesktop.FileManager1 ShowItems) when it answers, otherwise by
    // the open program on the file's folder. False when the file does not
    // exist or nothing could be started; a later failure of the service falls
    // back to the open program. When the open program cannot start or fails
    // (nothing on the machine shows folders) the user is told so, with the
    // folder's path; so is one that ended by a signal (it crashed, or another
    // program ended it), and one that has not answered within the time set
    // (open_program_ms), when it is ended.
    static bool revealInFileBrowser(const QString& path);

    // Opens the file `path` with the desktop's default program (the open
    // program). False when the file does not exist or the program could not
    // be started.
    static bool openWithDefaultViewer(const QString& path);

    // The open program runs as a child of the player with an empty input;
    // one still running after the time set (open_program_ms) is ended, and
    // every one is reaped.

    // The program that opens a file or folder given as its one argument:
    // "xdg-open" unless replaced (tests).
    static QString openProgram();
    static void setOpenProgram(const QString& program);

    // The bus of the file manager service: the session bus, unless another
    // bus's address is given (tests; an empty address is the session bus).
    static QString busAddress();
    static void setBusAddress(const QString& address);

private:
    static bool startOpenProgram(const QString& argument);
};

#endif
