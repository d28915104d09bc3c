#include "FileSearch.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTime>

#include <climits>
#include <cstring>

#include "Model_MsgHelper.h"
#include "WJAppSettings.h"
#include "XmlLanguage.h"

QDateTime FileSearch::lastTime[2];
qint32 FileSearch::suffixNumber[2] = {0, 0};
QMutex FileSearch::numberMutex;
QMutex FileSearch::timeMutex;

QString FileSearch::generateFilePath(const QDateTime& dateTime, int kind)
{
    QString root;
    if (kind == Picture)
        root = WJAppSettings::instance()->PicturePath.value();
    else if (kind == Video)
        root = WJAppSettings::instance()->VideoPath.value();
    if (root.isEmpty()) {
        Msg() << QStringLiteral("dir is Empty");
        return QString();
    }
    const QString folder = joinFolder(root, dateTime.date().toString(QStringLiteral("yyyyMMdd")));
    if (QDir().mkpath(folder))
        return folder;
    return QString();
}

QString FileSearch::createGeneralFileName(const QDateTime& dateTime, BaseType kind)
{
    if (!dateTime.isValid())
        return QString();
    // The whole step is one update of the sequence: both locks, always in
    // this order.
    QMutexLocker timeLock(&timeMutex);
    QMutexLocker numberLock(&numberMutex);
    const int k = kind == Video ? 1 : 0;
    QDateTime& last = lastTime[k];
    qint32& number = suffixNumber[k];

    // The wall-clock date and time of the name, held without a time zone so
    // that no local-time rule (a daylight-saving gap) moves it.
    const QTime clock = dateTime.time();
    QDateTime t(dateTime.date(), QTime(clock.hour(), clock.minute(), clock.second()), Qt::UTC);
    if (last.isValid() && last > t)
        t = last;
    if (number >= 999 && t == last) {
        number = -1;
        t = t.addSecs(1);
        last = last.addSecs(1);
    }
    const QString stamp = t.toString(QStringLiteral("yyyyMMddhhmmss"));
    if (t == last) {
        ++number;
        if (number > 0)
            return stamp + QStringLiteral("_%1").arg(number, 3, 10, QLatin1Char('0'));
        return stamp;
    }
    number = 0;
    last = t;
    return stamp;
}

void FileSearch::giveBackName(const QString& path, BaseType kind)
{
    QMutexLocker timeLock(&timeMutex);
    QMutexLocker numberLock(&numberMutex);
    const int k = kind == Video ? 1 : 0;
    QDateTime& last = lastTime[k];
    qint32& number = suffixNumber[k];
    // Only the last name made: a later one has been handed out since.
    if (!last.isValid() || number < 0)
        return;
    QString time = last.toString(QStringLiteral("yyyyMMddhhmmss"));
    if (number > 0)
        time += QStringLiteral("_%1").arg(number, 3, 10, QLatin1Char('0'));
    const QString name = QFileInfo(path).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot >= 0 ? name.left(dot) : name;
    if (stem.endsWith(QLatin1Char('_') + time))
        --number;  // -1: the next name of that second is the one without a number again
}

void FileSearch::restartTimeNames()
{
    QMutexLocker timeLock(&timeMutex);
    QMutexLocker numberLock(&numberMutex);
    for (int k = 0; k < 2; ++k) {
        lastTime[k] = QDateTime();
        suffixNumber[k] = 0;
    }
}

QString FileSearch::getCaptureFileName(const QString& sourcePath)
{
    return getCaptureFileName(sourcePath, QDateTime::currentDateTime());
}

QString FileSearch::getCaptureFileName(const QString& sourcePath, const QDateTime& now)
{
    const QString base = baseName(sourcePath);
    const QString folder = generateFilePath(now, Picture);
    if (folder.isEmpty())
        return QString();
    // The sequence lives in memory only: names on disk from an earlier run,
    // or of another source of the same name, are passed over.
    for (;;) {
        const QString time = createGeneralFileName(now, Picture);
        if (time.isEmpty())
            return QString();
        const QString path = joinFolder(folder, base + QStringLiteral("_512_") + time + QStringLiteral(".png"));
        if (!isTaken(path))
            return path;
    }
}

QString FileSearch::getRecordFileName(const QString& sourcePath, const QDateTime& dateTime)
{
    // The extension of the file name only: a dot in a folder name is none.
    const QString name = QFileInfo(sourcePath).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot >= 0 ? name.mid(dot) : QString();
    const QString base = baseName(sourcePath);
    const QString folder = generateFilePath(dateTime, Video);
    if (folder.isEmpty())
        return QString();
    // A name is new only when the recording, its picture and the name of
    // its file kept when not whole all are.
    for (;;) {
        const QString time = createGeneralFileName(dateTime, Video);
        if (time.isEmpty())
            return QString();
        const QString path = joinFolder(folder, base + QStringLiteral("_1025_") + time + extension);
        if (!isTaken(path) && !isTaken(getRecordSnapName(path)) && !isTaken(getPartialName(path)))
            return path;
    }
}

QString FileSearch::getPartialName(const QString& recordPath)
{
    const int dot = recordPath.lastIndexOf(QLatin1Char('.'));
    const int slash = recordPath.lastIndexOf(QLatin1Char('/'));
    if (dot > slash)
        return recordPath.left(dot) + QStringLiteral(".partial") + recordPath.mid(dot);
    return recordPath + QStringLiteral(".partial");
}

QString FileSearch::getRecordSnapName(const QString& recordPath)
{
    const int dot = recordPath.lastIndexOf(QLatin1Char('.'));
    const int slash = recordPath.lastIndexOf(QLatin1Char('/'));
    if (dot > slash)
        return recordPath.left(dot) + QStringLiteral(".png");
    return recordPath + QStringLiteral(".png");
}

int FileSearch::recordType(const QString& recordPath)
{
    const QString name = QFileInfo(recordPath).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return 0;
    const QString extension = name.mid(dot + 1);
    if (extension == QLatin1String("wf") || extension == QLatin1String("264") ||
        extension == QLatin1String("265") || extension == QLatin1String("tf"))
        return 1;
    if (extension == QLatin1String("avi"))
        return 2;
    if (extension == QLatin1String("mp4"))
        return 4;
    return 0;
}

QDateTime FileSearch::changeQuint64ToTime(quint64 microseconds)
{
    // Rounded to the nearest second without overflowing near the top of the range.
    const quint64 seconds = microseconds / 1000000u + (microseconds % 1000000u >= 500000u ? 1u : 0u);
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(static_cast<quint32>(seconds)), Qt::UTC);
}

bool FileSearch::QMemcpy(char* destination, const QString& text, int size)
{
    if (!destination || size <= 0)
        return false;
    if (text.isEmpty())
        return true;
    const QByteArray utf8 = text.toUtf8();
    std::memset(destination, 0, static_cast<size_t>(size));
    if (utf8.contains('\0')) {
        // The zero shown as "\0", since a label cannot show it.
        Msg() << LoadStringFromID(kTextPathNotValid, QString(text).replace(QChar(0), QStringLiteral("\\0")));
        return false;
    }
    if (utf8.size() > size - 1) {
        Msg() << LoadStringFromID(kTextPathTooLong, text);
        return false;
    }
    std::memcpy(destination, utf8.constData(), static_cast<size_t>(utf8.size()));
    return true;
}

bool FileSearch::pathToRequest(const QString& path, char* field, int size, const char** longPath, QByteArray& utf8,
                               Refusal refusal)
{
    if (!field || size <= 0 || !longPath)
        return false;
    *longPath = nullptr;
    std::memset(field, 0, static_cast<size_t>(size));
    utf8 = path.toUtf8();
    const bool say = refusal == RefuseWithNotice;
    if (utf8.contains('\0')) {
        if (say)
            Msg() << LoadStringFromID(kTextPathNotValid, QString(path).replace(QChar(0), QStringLiteral("\\0")));
        return false;
    }
    if (utf8.size() > PATH_MAX - 1) {
        if (say)
            Msg() << LoadStringFromID(kTextPathTooLong, path);
        return false;
    }
    if (utf8.size() <= size - 1)
        std::memcpy(field, utf8.constData(), static_cast<size_t>(utf8.size()));
    else
        *longPath = utf8.constData();
    return true;
}

bool FileSearch::isTaken(const QString& path)
{
    // A link that points nowhere takes its name too.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

QString FileSearch::baseName(const QString& sourcePath)
{
    const QString name = QFileInfo(sourcePath).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 ? name.left(dot) : name;
}

QString FileSearch::joinFolder(const QString& folder, const QString& name)
{
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}
