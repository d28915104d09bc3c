// The player's entry point: one running instance per user; the rest of the
// start-up and the shut-down are PlayerStartup's.
#include <QFileInfo>
#include <QTextCodec>

#include <cstdio>

#include "PlayerAllocator.h"
#include "PlayerStartup.h"
#include "QtSingleApplication.h"

namespace {

// The video surfaces are X11 windows: the player runs on the xcb platform,
// also in a Wayland session (an explicit other choice, such as a test's
// "offscreen", is kept).
void ChooseXcb()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform.startsWith("wayland"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

}  // namespace

int main(int argc, char** argv)
{
    // The process's allocator first, before any thread starts.
    SetPlayerAllocator();
    ChooseXcb();
    // Sixteen native video surfaces must not turn their siblings native.
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    QtSingleApplication* app = new QtSingleApplication(argc, argv, true);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));

    // Paths on the command line are files the desktop asks us to open: a
    // running instance gets them; this one takes its own the same way.
    QStringList paths;
    for (int i = 1; i < argc; ++i)
        paths << QFileInfo(QString::fromLocal8Bit(argv[i])).absoluteFilePath();
    if (app->isRunning()) {
        // Files are handed over, never lost: a player that cannot take them
        // is said to be so, with an error.
        const bool handed = app->handOver(paths, [] {
            std::printf("WJPlayer is starting in another process: waiting for it to take the files\n");
            std::fflush(stdout);
        });
        delete app;
        if (!handed) {
            std::fprintf(stderr, "WJPlayer runs already but did not take the files:\n");
            for (const QString& path : paths)
                std::fprintf(stderr, "  %s\n", path.toLocal8Bit().constData());
            return 1;
        }
        if (paths.isEmpty())
            std::printf("WJPlayer runs already.\n");
        else
            std::printf("WJPlayer runs already: handed it %d file(s).\n", static_cast<int>(paths.size()));
        return 0;
    }

    PlayerStartup startup;
    startup.Start(app, QCoreApplication::applicationFilePath());
    app->postMessages(paths);  // delivered once the loop runs, after the connection
    const int result = app->exec();
    startup.Shutdown(result);
    delete app;
    return 0;
}
