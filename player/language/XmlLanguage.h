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
// freed by UnInitXmlLanguage. LoadStringFromID gives a text the table lacks
// (an ID past its end, no table at all) in the program's own English words.
void InitXmlLanguage(const QString& path);
void ReloadLanguage(const QString& path);
void UnInitXmlLanguage();
QString LoadStringFromID(int id);

// Texts that name what they are about with "%1" (a file, a path).
enum LanguageTextWithArg {
    kTextCannotPlay = 83,       // a file could not be played
    kTextKindNotOpened = 84,    // a dropped file of a kind the player does not open
    kTextFileNotFound = 85,     // a file to play is not there (its name)
    kTextPathTooLong = 86,      // a path longer than the system allows
    kTextPathNotValid = 87,     // a path that cannot be a file name
    kTextRecordDiskFull = 90,   // a recording stopped, the disk is full (its file name)
    kTextRecordNotWritten = 91, // a recording stopped, it could not be written (its file name)
    kTextNoFolderProgram = 92,  // no program on this machine shows a folder (its path)
    kTextFolderProgramSilent = 93,  // the program that shows folders did not answer (the folder's path)
    kTextFolderProgramStopped = 94, // the program that shows folders ended by a signal (the folder's path)
};
// Texts named where they are used.
enum LanguageText {
    kTextCaptureFailed = 88,  // a snapshot could not be taken
    kTextPaused = 89,         // status caption before the paused file's name
};
// String `id` with `arg` in place of its "%1" (after it, when a language
// file's text has none); empty when neither the table nor the English words
// have such a string.
QString LoadStringFromID(int id, const QString& arg);

#endif
