// Reads bytes as a language file of the player and looks up its strings:
// in a table of its own, and as the program's one table, whose lookup takes
// a text the file lacks from the compiled-in English words.
#include <QtGlobal>

#include <cstdint>

#include "FuzzInput.h"
#include "XmlLanguage.h"

namespace {

void drop_message(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(drop_message);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const wjfuzz::InputFile input(data, size);
    if (!input.ok())
        return 0;
    const QString path = QString::fromLocal8Bit(input.path());
    CXmlLanguage language;
    language.ReloadLanguage(path);
    language.ReadXml(path);
    for (int id : {-1, 0, 1, language.m_Count - 1, language.m_Count, language.m_Count * 2})
        language.LoadStringFromID(id);

    // The program's table: the file's texts, the English words past them.
    InitXmlLanguage(path);
    const int count = language.m_Count / 2;
    const int ids[] = {-1, 0, count - 1, count, kTextCannotPlay, kTextPaused, kTextRecordNotWritten + 1, 100000};
    for (int id : ids) {
        LoadStringFromID(id);
        LoadStringFromID(id, QStringLiteral("/tmp/a b.wf"));
    }
    ReloadLanguage(path);
    LoadStringFromID(kTextPathTooLong, QStringLiteral("%1%2"));
    UnInitXmlLanguage();
    return 0;
}
