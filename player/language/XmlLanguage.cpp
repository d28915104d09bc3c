#include "XmlLanguage.h"
#include "PlayerLog.h"

#include <QDebug>
#include <QFile>
#include <QXmlStreamReader>

namespace {

CXmlLanguage* g_language = nullptr;

}  // namespace

// The program's own English words, compiled in: every text that the table
// lacks (no file for the language, a file without that text) is taken from
// them. Outside any namespace, as the resource's initialiser is.
static const CXmlLanguage& EnglishWords()
{
    static const CXmlLanguage english = [] {
        Q_INIT_RESOURCE(English);
        CXmlLanguage words;
        words.ReadXml(QStringLiteral(":/language/ENU.xml"));
        return words;
    }();
    return english;
}

void CXmlLanguage::ReadXml(const QString& path)
{
    qCDebug(lcPlayer) << "strPath = " << path;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QXmlStreamReader reader(&file);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("string")) {
            // An element inside a string is a fault: what was read up to it
            // still counts, and reading stops there.
            m_Strings.append(reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement));
        }
        if (reader.hasError())
            break;
    }
    m_Count = m_Strings.size();
}

void CXmlLanguage::ReloadLanguage(const QString& path)
{
    m_Strings.clear();
    m_Count = 0;
    ReadXml(path);
}

QString CXmlLanguage::LoadStringFromID(int id) const
{
    qCDebug(lcPlayer) << "StringID = " << id << " m_Count = " << m_Count;
    if (id < 0 || id >= m_Strings.size())
        return QString();
    return m_Strings.at(id);
}

void InitXmlLanguage(const QString& path)
{
    delete g_language;
    g_language = new CXmlLanguage();
    g_language->ReadXml(path);
}

void ReloadLanguage(const QString& path)
{
    if (!g_language)
        g_language = new CXmlLanguage();
    g_language->ReloadLanguage(path);
}

void UnInitXmlLanguage()
{
    delete g_language;
    g_language = nullptr;
}

QString LoadStringFromID(int id)
{
    if (g_language) {
        QString text = g_language->LoadStringFromID(id);
        if (id >= 0 && id < g_language->m_Strings.size())
            return text;
    }
    const QStringList& english = EnglishWords().m_Strings;
    return id >= 0 && id < english.size() ? english.at(id) : QString();
}

QString LoadStringFromID(int id, const QString& arg)
{
    const QString text = LoadStringFromID(id);
    if (text.isEmpty())
        return text;
    return text.contains(QLatin1String("%1")) ? text.arg(arg) : text + QLatin1Char(' ') + arg;
}
