// A program that uses the single-instance component as the player does:
// the first instance says "primary" and prints every message it receives
// ("quit" ends it); a later one hands its arguments to it and says "sent"
// or "refused" per argument, after "waiting" when the first does not listen
// yet. With "--file-open PATH" the first instance is also handed PATH as a
// desktop file-open event; "--hand-over-ms N" and "--read-ms N" shorten the
// component's time-outs.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QFileOpenEvent>

#include "QtSingleApplication.h"
#include "WJTiming.h"

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QtSingleApplication app(argc, argv, true, "WJSingleProbe");
    QStringList messages;
    QStringList fileOpen;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--hand-over-ms") == 0 && i + 1 < argc)
            wj_timing().single_hand_over_ms = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--read-ms") == 0 && i + 1 < argc)
            wj_timing().single_read_ms = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--file-open") == 0 && i + 1 < argc)
            fileOpen << QString::fromLocal8Bit(argv[++i]);
        else
            messages << QString::fromLocal8Bit(argv[i]);
    }
    if (app.isRunning()) {
        const bool handed = app.handOver(messages, [] {
            std::printf("waiting\n");
            std::fflush(stdout);
        });
        for (int i = 0; i < messages.size(); ++i)
            std::printf("%s\n", handed ? "sent" : "refused");
        return handed ? 0 : 1;
    }
    QObject::connect(&app, &QtSingleApplication::messageReceived, [&](const QString& message) {
        std::printf("got %s\n", message.toLocal8Bit().constData());
        std::fflush(stdout);
        if (message == "quit")
            app.quit();
    });
    for (const QString& path : fileOpen)
        QCoreApplication::postEvent(&app, new QFileOpenEvent(path));
    app.postMessages(messages);  // delivered once the loop runs, after the connection above
    std::printf("primary\n");
    std::fflush(stdout);
    return app.exec();
}
