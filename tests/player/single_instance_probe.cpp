// A program that uses the single-instance component as the player does:
// the first instance says "primary" and prints every message it receives
// ("quit" ends it); a later one hands each argument to it and says "sent" or
// "refused" per argument. With "--file-open PATH" the first instance is
// also handed PATH as a desktop file-open event.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QFileOpenEvent>

#include "QtSingleApplication.h"

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QtSingleApplication app(argc, argv, true, "WJSingleProbe");
    if (app.isRunning()) {
        for (int i = 1; i < argc; ++i)
            std::printf("%s\n", app.sendMessage(QString::fromLocal8Bit(argv[i]), 3000) ? "sent" : "refused");
        return 0;
    }
    QObject::connect(&app, &QtSingleApplication::messageReceived, [&](const QString& message) {
        std::printf("got %s\n", message.toLocal8Bit().constData());
        std::fflush(stdout);
        if (message == "quit")
            app.quit();
    });
    QStringList own;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--file-open") == 0 && i + 1 < argc) {
            QCoreApplication::postEvent(&app, new QFileOpenEvent(QString::fromLocal8Bit(argv[++i])));
            continue;
        }
        own << QString::fromLocal8Bit(argv[i]);
    }
    app.postMessages(own);  // delivered once the loop runs, after the connection above
    std::printf("primary\n");
    std::fflush(stdout);
    return app.exec();
}
