// The language files and Qt translations that the build puts beside the
// player's executable, read as the player reads them.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTranslator>

#include <string>
#include <vector>

#include "XmlLanguage.h"

namespace {

constexpr int kStringCount = 95;

const std::vector<QString>& LanguageFiles()
{
    static const std::vector<QString> files = {"ENU.xml",        "ENU_YAK.xml", "CHS.xml", "RUS_MOSSGAP.xml", "GER.xml",
                                               "GER_Fenwic.xml", "CH-T.xml",    "JAP.xml", "PTB_MIVOT.xml"};
    return files;
}

// The executable's folder: the tests run from <build>/tests/player, the
// player from <build>/bin.
QString BinDir() { return QDir(QCoreApplication::applicationDirPath() + "/../../bin").absolutePath(); }

QString LanguagePath(const QString& file) { return BinDir() + "/Language/" + file; }

// IDs that the program asks for; 9 to 25 are reserved.
bool IsAskedFor(int id) { return id <= 8 || id >= 26; }

CXmlLanguage Read(const QString& file)
{
    CXmlLanguage language;
    language.ReadXml(LanguagePath(file));
    return language;
}

std::string Str(const QString& s) { return s.toStdString(); }

TEST(LanguageFiles, EveryFileHoldsOneTextPerIdAndFillsEveryAskedId)
{
    for (const QString& file : LanguageFiles()) {
        SCOPED_TRACE(Str(file));
        ASSERT_TRUE(QFileInfo(LanguagePath(file)).isFile()) << Str(LanguagePath(file));
        const CXmlLanguage language = Read(file);
        ASSERT_EQ(language.m_Count, kStringCount);
        ASSERT_EQ(language.m_Strings.size(), kStringCount);
        for (int id = 0; id < kStringCount; ++id) {
            const QString text = language.LoadStringFromID(id);
            if (IsAskedFor(id)) {
                EXPECT_FALSE(text.trimmed().isEmpty()) << "ID " << id;
            }
            // Texts are used as they stand: a wrapped element would bring its
            // line break and indentation into the user interface.
            EXPECT_FALSE(text.contains('\n') || text.contains('\t') || text.startsWith(' ')) << "ID " << id;
        }
        // The About window puts the version right after ID 77.
        const QString version = language.LoadStringFromID(77);
        EXPECT_TRUE(version.endsWith(' ') || version.endsWith(':') || version.endsWith(QChar(0xFF1A)))
            << Str(version);
    }
}

TEST(LanguageFiles, LanguageMenuShowsEachLanguageInItsOwnNameInEveryFile)
{
    const QStringList names = {"English", "简体中文", "Русский", "Deutsch", "繁體中文", "日本語", "Português"};
    for (const QString& file : LanguageFiles()) {
        const CXmlLanguage language = Read(file);
        for (int bit = 0; bit < names.size(); ++bit)
            EXPECT_EQ(Str(language.LoadStringFromID(bit + 2)), Str(names.at(bit))) << Str(file) << " bit " << bit;
    }
}

// Texts at both ends of the asked IDs: a missing or extra element shifts
// every text after it.
TEST(LanguageFiles, TextsSitAtTheirIds)
{
    struct Case {
        const char* file;
        int id;
        const char* text;
    };
    const Case cases[] = {
        {"ENU.xml", 0, "Play List"},
        {"ENU.xml", 26, "Playing:"},
        {"ENU.xml", 42, "OK"},
        {"ENU.xml", 43, "Cancel"},
        {"ENU.xml", 64, "Play"},
        {"ENU.xml", 65, "Stop"},
        {"ENU.xml", 82, "Software decoding"},
        {"ENU_YAK.xml", 64, "Play"},
        {"GER.xml", 43, "Abbrechen"},
        {"GER.xml", 64, "Wiedergabe"},
        {"GER.xml", 81, "Hardware-Decodierung"},
        {"GER_Fenwic.xml", 44, "Übernehmen"},
        {"CHS.xml", 42, "确定"},
        {"CHS.xml", 64, "播放"},
        {"CHS.xml", 82, "软件解码"},
        {"CH-T.xml", 44, "套用"},
        {"JAP.xml", 43, "キャンセル"},
        {"JAP.xml", 64, "再生"},
        {"RUS_MOSSGAP.xml", 43, "Отмена"},
        {"RUS_MOSSGAP.xml", 65, "Стоп"},
        {"PTB_MIVOT.xml", 43, "Cancelar"},
        {"PTB_MIVOT.xml", 64, "Reproduzir"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Str(Read(c.file).LoadStringFromID(c.id)), c.text) << c.file << " ID " << c.id;
}

// The texts of failures name the file or path they are about.
TEST(LanguageFiles, FailureTextsNameWhatFailed)
{
    for (const QString& file : LanguageFiles())
        for (int id : {83, 84, 85, 86, 87, 90, 91, 92, 93, 94}) {
            const QString text = Read(file).LoadStringFromID(id);
            EXPECT_EQ(text.count("%1"), 1) << Str(file) << " ID " << id << ": " << Str(text);
        }
    EXPECT_EQ(Str(Read("GER.xml").LoadStringFromID(83)), "%1 kann nicht abgespielt werden");
    EXPECT_EQ(Str(Read("JAP.xml").LoadStringFromID(85)), "ファイルが見つかりません：%1");
    EXPECT_EQ(Str(Read("ENU.xml").LoadStringFromID(87)), "Path not valid: %1");
}

// The notices and captions named in the program are the language's own, and
// each language tells them from the neighbouring texts.
TEST(LanguageFiles, NamedTextsAreTranslated)
{
    const int named[] = {kTextCaptureFailed, kTextPaused, kTextRecordDiskFull, kTextRecordNotWritten,
                         kTextNoFolderProgram, kTextFolderProgramSilent, kTextFolderProgramStopped};
    for (const QString& file : LanguageFiles()) {
        const CXmlLanguage language = Read(file);
        for (int id : named) {
            SCOPED_TRACE(Str(file) + " ID " + std::to_string(id));
            const QString text = language.LoadStringFromID(id);
            EXPECT_NE(text, language.LoadStringFromID(1));   // not playing
            EXPECT_NE(text, language.LoadStringFromID(26));  // playing
            if (!file.startsWith("ENU"))
                EXPECT_NE(text, Read("ENU.xml").LoadStringFromID(id));
        }
    }
    EXPECT_EQ(Str(Read("GER.xml").LoadStringFromID(kTextPaused)), "Pausiert:");
    // English keeps the program's own words.
    EXPECT_EQ(Str(Read("ENU.xml").LoadStringFromID(kTextCaptureFailed)), "Capture Failed");
    EXPECT_EQ(Str(Read("GER.xml").LoadStringFromID(kTextCaptureFailed)),
              "Schnappschuss konnte nicht aufgenommen werden");
}

// The stay-on-top caption is shown with a colon in the settings dialog and
// with every ASCII colon removed as a menu entry; a full-width colon would
// survive the removal.
TEST(LanguageFiles, StayOnTopCaptionLosesItsColonInTheMenu)
{
    for (const QString& file : LanguageFiles()) {
        const QString caption = Read(file).LoadStringFromID(36);
        EXPECT_TRUE(caption.endsWith(':')) << Str(file) << ": " << Str(caption);
        QString entry = caption;
        entry.remove(':');
        EXPECT_FALSE(entry.trimmed().isEmpty()) << Str(file);
        EXPECT_FALSE(entry.contains(QChar(0xFF1A))) << Str(file) << ": " << Str(caption);
    }
}

TEST(LanguageFiles, QtTranslationsLoadUnderTheirNames)
{
    struct Case {
        const char* file;
        const char* cancel;  // Qt's own text of a Cancel button in that language
    };
    const Case cases[] = {
        {"qt_zh_CN.qm", "取消"}, {"qt_ru.qm", "Отмена"}, {"qt_de.qm", "Abbrechen"}, {"qt_pt.qm", "Cancelar"}};
    for (const Case& c : cases) {
        QTranslator translator;
        ASSERT_TRUE(translator.load(BinDir() + "/" + c.file)) << c.file;
        EXPECT_FALSE(translator.isEmpty()) << c.file;
        EXPECT_EQ(Str(translator.translate("QPlatformTheme", "Cancel")), c.cancel) << c.file;
    }
}

}  // namespace
