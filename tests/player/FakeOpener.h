#pragma once
// A stand-in for the desktop's open program: records its arguments, each
// followed by a zero byte, into a file of its own per call. While it lives,
// the desktop-shell layer runs it instead of the real program, which it puts
// back at its end.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QThread>

#include "DesktopShell.h"
#include "TestUtil.h"

class FakeOpener {
public:
    FakeOpener() : m_previous(DesktopShell::openProgram()), m_dir(QString::fromStdString(m_temp.path()))
    {
        const QString script = m_dir + "/opener.sh";
        QFile file(script);
        if (file.open(QIODevice::WriteOnly)) {
            file.write("#!/bin/sh\nf=$(mktemp '" + m_dir.toUtf8() +
                       "/call.XXXXXX')\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$f\"\n"
                       "mv \"$f\" \"$f.done\"\n");
            file.close();
        }
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        DesktopShell::setOpenProgram(script);
    }
    ~FakeOpener() { DesktopShell::setOpenProgram(m_previous); }
    FakeOpener(const FakeOpener&) = delete;
    FakeOpener& operator=(const FakeOpener&) = delete;

    // The finished calls not yet taken, oldest name first.
    QStringList calls() const { return QDir(m_dir).entryList({"*.done"}, QDir::Files, QDir::Name); }

    // The arguments of the next call not yet taken, waiting for it as long
    // as a test waits for anything; {"<no call>"} when none came.
    QStringList takeCall()
    {
        const QDeadlineTimer deadline(wjkit::kEventLimitMs);
        while (calls().isEmpty()) {
            if (deadline.hasExpired())
                return {QStringLiteral("<no call>")};
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
        QFile file(m_dir + "/" + calls().first());
        QStringList args;
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& a : file.readAll().split('\0'))
                args << QString::fromUtf8(a);
        file.remove();
        args.removeLast();  // after the last zero
        return args;
    }

private:
    QString m_previous;
    wjkit::TempDir m_temp;
    QString m_dir;
};
