// Reads bytes as a language file of the player and looks up its strings.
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
    CXmlLanguage language;
    language.ReloadLanguage(QString::fromLocal8Bit(input.path()));
    language.ReadXml(QString::fromLocal8Bit(input.path()));
    for (int id : {-1, 0, 1, language.m_Count - 1, language.m_Count, language.m_Count * 2})
        language.LoadStringFromID(id);
    return 0;
}
