#ifndef FILESEARCH_H
#define FILESEARCH_H
#include <QByteArray>
#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QString>

// Names of snapshot and recording files: <root>/<yyyyMMdd>/<base>_512_<time>.png
// for snapshots and <root>/<yyyyMMdd>/<base>_1025_<time><ext> for recordings,
// where <time> never repeats within a run. Also the conversion of play times
// to UTC date-times and the copy of paths into the adapter's fixed fields.
class FileSearch : public QObject {
    Q_OBJECT
public:
    // The root folder, and at the same time the sequence of time names:
    // snapshots (local clock time) and recordings (UTC file time) count apart.
    enum BaseType { Picture = 0, Video = 1 };

    // The day folder of the date under the root of `kind`, created when
    // missing; empty (with the notice "dir is Empty" for an empty root) when
    // there is none.
    static QString generateFilePath(const QDateTime& dateTime, int kind);

    // The next time name of the sequence `kind`: "yyyyMMddhhmmss", then
    // "yyyyMMddhhmmss_001" to "_999" within the same second; the 1001st name
    // moves on to the next second, and names keep counting from the last one
    // while the given time is behind it.
    static QString createGeneralFileName(const QDateTime& dateTime, BaseType kind);
    // Gives the name of `path`, made last by the sequence `kind`, back to
    // it when no file came of it: the next name is that one again, so that
    // the names of the files kept follow one another. A name made before
    // the last one stays used.
    static void giveBackName(const QString& path, BaseType kind);
    // Both sequences start again as at the start of a run (tests).
    static void restartTimeNames();

    // The snapshot path for the file `sourcePath` at the current local time;
    // empty when no folder is available. A name on disk (of an earlier run,
    // or of another source file of the same name) is passed over for the
    // next one of the sequence.
    static QString getCaptureFileName(const QString& sourcePath);
    // The same for the given local date-time (the clock, made replaceable).
    static QString getCaptureFileName(const QString& sourcePath, const QDateTime& now);

    // The recording path for the file `sourcePath` at the given (UTC) time;
    // empty when no folder is available. A name whose recording, picture or
    // partial file (getPartialName) is on disk is passed over for the next
    // one of the sequence.
    static QString getRecordFileName(const QString& sourcePath, const QDateTime& dateTime);
    // The name the play library keeps a recording under when it cannot be
    // finished whole: ".partial" before the extension of its file name.
    static QString getPartialName(const QString& recordPath);

    // The snapshot that goes with a recording: its extension replaced by ".png".
    static QString getRecordSnapName(const QString& recordPath);

    // The recording type of a local-recording request, by the recording's
    // extension (case-sensitive): "wf", "264", "265", "tf" 1, "avi" 2,
    // "mp4" 4, anything else 0.
    static int recordType(const QString& recordPath);

    // UTC date-time of microseconds since 1970-01-01 00:00:00 UTC, rounded
    // to the nearest second.
    static QDateTime changeQuint64ToTime(quint64 microseconds);

    // Copies `text` as UTF-8 with a closing zero into the `size` bytes at
    // `destination`. True when the whole text fitted. A text that does not
    // fit (or holds a zero character) is never cut into another path: the
    // field is left all zeros, a notice naming the path goes to the message
    // sink and the result is false, so the caller refuses its request. A null
    // destination gives false; an empty text leaves the field untouched and
    // gives true.
    static bool QMemcpy(char* destination, const QString& text, int size);

    // How pathToRequest tells of a path it refuses: a notice naming it, or
    // only its result (for a caller that shows the refusal its own way).
    enum Refusal { RefuseWithNotice, RefuseQuietly };

    // Puts a path into a request of the adapter: its UTF-8 form into the
    // `size` bytes of `field` when it fits there (`*longPath` null), else the
    // field all zeros and `*longPath` the whole form, held by `utf8`, which
    // the caller keeps until the request is made; a long path goes to the
    // adapter's call of the request's name ending in "OfPath" beside it. A
    // path the system cannot have (a zero character in it, or longer than
    // PATH_MAX allows) is refused (with a notice naming it, unless asked to
    // be quiet): false, the field all zeros.
    static bool pathToRequest(const QString& path, char* field, int size, const char** longPath, QByteArray& utf8,
                              Refusal refusal = RefuseWithNotice);

    // A file (or a link) of that name is on disk.
    static bool isTaken(const QString& path);

private:
    static QString baseName(const QString& sourcePath);
    static QString joinFolder(const QString& folder, const QString& name);

    // Per sequence (BaseType): the last time name's second, held as a
    // date and time of day without a time zone (an invalid value is earlier
    // than every time), and the count of names made within it.
    static QDateTime lastTime[2];
    static qint32 suffixNumber[2];
    static QMutex numberMutex;
    static QMutex timeMutex;
};

#endif
