#ifndef XMLLANGUAGE_H
#define XMLLANGUAGE_H
#include <QString>
#include <QStringList>

// The user interface's texts in the current language: every element named
// "string" of an XML file, at any depth, in document order; a text's
// position is its string ID.
class CXmlLanguage {
public:
    // Appends the strings of one file; an unreadable file adds nothing, a
    // malformed one the strings before the fault.
    void ReadXml(const QString& path);
    // Empties the table and reads the file.
    void ReloadLanguage(const QString& path);
    // String `id`, or an empty text for an ID outside the table.
    QString LoadStringFromID(int id) const;

    int m_Count = 0;
    QStringList m_Strings;
};

// The one table of the program: created by InitXmlLanguage at start-up,
// freed by UnInitXmlLanguage.
void InitXmlLanguage(const QString& path);
void ReloadLanguage(const QString& path);
void UnInitXmlLanguage();
QString LoadStringFromID(int id);

#endif
