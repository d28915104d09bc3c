// The settings store, the customer editions and the language table.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTextStream>

#include <functional>

#include "GlobalArg.h"
#include "PlayerTestEnv.h"
#include "StartupLanguage.h"
#include "TextPrinter.h"
#include "WJAppSettings.h"
#include "XmlLanguage.h"

namespace {

// Writes the text as UTF-8 and truncates any earlier content. A failed open fails the test and
// returns from this helper before anything is written.
void WriteFile(const QString& path, const QString& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

// Every file these tests write lives under this folder, converted from the environment's path to a
// QString.
QString Home() { return QString::fromStdString(wjplayertest::Home().path()); }

// Each test starts from an empty store without a file and leaves one so.
class Settings : public ::testing::Test {
protected:
    // Resetting both before and after each test means no test depends on, or leaks, values written
    // by another test in the shared store.
    void SetUp() override { wjplayertest::FreshSettings(); }
    void TearDown() override { wjplayertest::FreshSettings(); }
};

TEST_F(Settings, DefaultsAndFoldersOfAFreshStore)
{
    WJAppSettings* s = WJAppSettings::instance();
    // The store's base folder is WJPlayerTest under Home. Its picture and video subfolders exist
    // as soon as the store does, before any value is written.
    const QString base = QDir(Home()).filePath("WJPlayerTest");
    EXPECT_TRUE(QDir(base + "/picture").exists());
    EXPECT_TRUE(QDir(base + "/video").exists());
    // A fresh store reads 0 for both language values and for every listed integer key. The key is
    // streamed so that a failure names the key.
    EXPECT_EQ(s->LanguageMask.value(), 0u);
    EXPECT_EQ(s->LanguageCurrent.value(), 0u);
    for (const auto* item : {&s->WindowFlag, &s->PlayMode, &s->SaveFileFlag, &s->CaptureFormat, &s->CaptureMode,
                             &s->CaptureInterval, &s->CaptureNumber})
        EXPECT_EQ(item->value(), 0) << item->key().toStdString();
    EXPECT_EQ(s->PicturePath.value(), base + "/picture");
    EXPECT_EQ(s->VideoPath.value(), base + "/video");
    // Keys are "group/name" paths, which is how the [file] and [function-customize] sections of
    // the stored file map to them.
    EXPECT_EQ(s->PicturePath.key(), "file/picture");
    EXPECT_EQ(s->VideoPath.key(), "file/video");
    EXPECT_EQ(s->WindowFlag.key(), "function-customize/WindowFlag");
    // Read back before anything is written.
    s->WindowFlag.setValue(2);
    EXPECT_EQ(s->WindowFlag.value(), 2);
    EXPECT_FALSE(QFile::exists(wjplayertest::SettingsPath()));
    WJAppSettings::sync();
    EXPECT_TRUE(QFile::exists(wjplayertest::SettingsPath()));
    EXPECT_EQ(WJAppSettings::fileName(), wjplayertest::SettingsPath());
}

TEST_F(Settings, StoredValuesAndFailedConversions)
{
    // "abc" and "3x" do not convert, while 73, -1, 1 and 99 do. The picture entry under [file]
    // replaces the default folder.
    WriteFile(wjplayertest::SettingsPath(),
              "[function-customize]\nLanguageCurrent=abc\nLanguageMask=73\nWindowFlag=-1\nPlayMode=3x\n"
              "SaveFileFlag=1\nCaptureNumber=99\n[file]\npicture=/p\n");
    WJAppSettings* s = WJAppSettings::instance();
    WJAppSettings::sync();  // the store may have been opened before the file was written
    EXPECT_EQ(s->LanguageCurrent.value(), 0u);  // not the default: a failed conversion
    EXPECT_EQ(s->LanguageMask.value(), 73u);
    // A negative stored value is returned as it is; nothing here limits its range.
    EXPECT_EQ(s->WindowFlag.value(), -1);
    // "3x" fails as a whole instead of giving 3, so PlayMode reads 0.
    EXPECT_EQ(s->PlayMode.value(), 0);
    EXPECT_EQ(s->SaveFileFlag.value(), 1);
    EXPECT_EQ(s->CaptureNumber.value(), 99);
    EXPECT_EQ(s->PicturePath.value(), "/p");
}

TEST(Editions, CompanyNamesAreExact)
{
    // Each case pairs a company string with the single flag it must set.
    struct Case {
        const char* company;
        bool WJAppSettings::*flag;  // null: no edition
    };
    // Only exact spellings count, so lower case, a trailing space, an unknown name and an empty
    // string set no flag.
    const Case cases[] = {
        {"Pelmore", &WJAppSettings::m_bPelmore},     {"QZ", &WJAppSettings::m_bQZ},
        {"MOSSGAP", &WJAppSettings::m_bMOSSGAP},     {"YAK", &WJAppSettings::m_bYAK},
        {"TIVAN", &WJAppSettings::m_bTIVAN},         {"GORMIC", &WJAppSettings::m_bGORMIC},
        {"FENWIC", &WJAppSettings::m_bFENWIC},       {"HALDRUMIN", &WJAppSettings::m_bHALDRUMIN},
        {"CRANTOVEL", &WJAppSettings::m_bCRANTOVEL}, {"Mivot", &WJAppSettings::m_bMivot},
        {"PLONKATER", &WJAppSettings::m_bPLONKATER}, {"VELT", &WJAppSettings::m_bVELT},
        {"OLPIN", &WJAppSettings::m_bOLPIN},         {"BREXIL", &WJAppSettings::m_bBREXIL},
        {"yak", nullptr},                            {"YAK ", nullptr},
        {"tellomar", nullptr},                       {"", nullptr},
    };
    // The full list of edition flags, used to clear them all before each case and to check them
    // all after it.
    static bool WJAppSettings::*const all[] = {
        &WJAppSettings::m_bPelmore, &WJAppSettings::m_bQZ,        &WJAppSettings::m_bMOSSGAP,
        &WJAppSettings::m_bYAK,     &WJAppSettings::m_bTIVAN,     &WJAppSettings::m_bGORMIC,
        &WJAppSettings::m_bFENWIC,  &WJAppSettings::m_bHALDRUMIN, &WJAppSettings::m_bCRANTOVEL,
        &WJAppSettings::m_bMivot,   &WJAppSettings::m_bPLONKATER, &WJAppSettings::m_bVELT,
        &WJAppSettings::m_bOLPIN,   &WJAppSettings::m_bBREXIL};
    WJAppSettings* s = WJAppSettings::instance();
    for (const Case& c : cases) {
        // Clearing every flag first means a flag left true by an earlier case cannot make a later
        // check pass.
        for (bool WJAppSettings::*f : all)
            s->*f = false;
        s->InitCampany(c.company, "2.0.1", true);
        for (bool WJAppSettings::*f : all)
            EXPECT_EQ(s->*f, f == c.flag) << "\"" << c.company << "\"";
        // Company and version are kept as given, even for a name that matches no edition, and the
        // third argument sets m_bAlarmSound.
        EXPECT_EQ(s->m_strCompany, c.company);
        EXPECT_EQ(s->m_strVersion, "2.0.1");
        EXPECT_TRUE(s->m_bAlarmSound);
    }
}

TEST(Editions, AcceptedFilesContainTheEditionsTexts)
{
    WJAppSettings* s = WJAppSettings::instance();
    // With no edition flag set, ".wf" is accepted, but ".265" is not, and neither is ".WF", so the
    // match is case-sensitive.
    EXPECT_TRUE(s->isAcceptedFile("/x/a.wf"));
    EXPECT_FALSE(s->isAcceptedFile("/x/a.265"));
    EXPECT_FALSE(s->isAcceptedFile("/x/a.WF"));
    // With m_bYAK set, ".wf" is refused, while ".264" is matched anywhere in the path and ".Qyak"
    // is accepted.
    s->m_bYAK = true;
    EXPECT_FALSE(s->isAcceptedFile("/x/a.wf"));
    EXPECT_TRUE(s->isAcceptedFile("/x/clip.264.bak"));  // anywhere in the path
    EXPECT_TRUE(s->isAcceptedFile("/x/a.Qyak"));
    EXPECT_FALSE(s->isAcceptedFile("/x/a.265"));
    // The flags are cleared again by hand because these tests use no fixture, and the store
    // outlives them.
    s->m_bYAK = false;
    s->m_bPLONKATER = true;
    EXPECT_TRUE(s->isAcceptedFile("/x/a.PKF"));
    s->m_bPLONKATER = false;
}

TEST(Language, StringsInDocumentOrderAtAnyDepth)
{
    const QString flat = Home() + "/flat.xml", nested = Home() + "/nested.xml", broken = Home() + "/broken.xml";
    // The flat file holds three strings with an empty second one. The nested file holds the same
    // texts inside a group and an x element, plus an element that must be skipped.
    WriteFile(flat, "<?xml version=\"1.0\"?><root><string>a</string><string></string><string>c</string></root>");
    WriteFile(nested,
              "<?xml version=\"1.0\"?><root><group><string>a</string><x><string/></x></group>"
              "<other k=\"v\">skip</other><string>c</string></root>");
    // The broken file has markup inside its second string and never closes root.
    WriteFile(broken, "<?xml version=\"1.0\"?><root><string>a</string><string>b<b>x</b></string><string>c</string>");
    CXmlLanguage a, b, c, d;
    a.ReadXml(flat);
    b.ReadXml(nested);
    // Empty strings keep their slot, so IDs follow document order whatever the nesting depth.
    EXPECT_EQ(a.m_Strings, (QStringList{"a", "", "c"}));
    EXPECT_EQ(b.m_Strings, a.m_Strings);
    EXPECT_EQ(b.m_Count, 3);
    c.ReadXml(broken);
    // Reading stops at the fault but keeps what came before it. So "b" stays without its markup,
    // and "c" is lost.
    EXPECT_EQ(c.m_Strings, (QStringList{"a", "b"}));  // up to the fault
    // A missing file and a folder both leave an empty table.
    d.ReadXml(Home() + "/missing.xml");
    EXPECT_EQ(d.m_Count, 0);
    d.ReadXml(Home());  // a folder
    EXPECT_EQ(d.m_Count, 0);

    // A table knows its own strings only.
    EXPECT_EQ(a.LoadStringFromID(2), "c");
    EXPECT_EQ(a.LoadStringFromID(3), "");
    EXPECT_EQ(a.LoadStringFromID(-1), "");
    EXPECT_EQ(d.LoadStringFromID(0), "");
}

// Whatever the program's table lacks (no file for the language value, a
// file without the newer texts, no table) is said in its own English words;
// what the table has, an empty text too, stays its own.
TEST(Language, TextsTheTableLacksAreTheProgramsEnglish)
{
    const QString shortFile = Home() + "/short.xml";
    WriteFile(shortFile, "<?xml version=\"1.0\"?><root><string>Liste</string><string></string></root>");
    WJAppSettings* store = WJAppSettings::instance();
    // Both flags must be off, because the cases for values 4 and 64 are outside their editions.
    ASSERT_FALSE(store->m_bMOSSGAP);
    ASSERT_FALSE(store->m_bMivot);
    // As start-up loads the table: the executable's folder and the file's path.
    auto atStartUp = [&](unsigned value) { InitXmlLanguage(Home() + StartupLanguage::ForValue(value, *store).xmlPath); };
    struct Case {
        const char* what;
        std::function<void()> load;
        const char* first;   // ID 0
        const char* second;  // ID 1
    };
    // Values 0 and 3, and values 4 and 64 without their editions, all end in the English texts for
    // IDs 0 and 1.
    const Case cases[] = {
        {"language value 0", [&] { atStartUp(0); }, "Play List", "Not Playing"},
        {"Russian outside its edition", [&] { atStartUp(4); }, "Play List", "Not Playing"},
        {"Portuguese outside its edition", [&] { atStartUp(64); }, "Play List", "Not Playing"},
        {"a value of no language", [&] { atStartUp(3); }, "Play List", "Not Playing"},
        {"a file without the newer texts", [&] { InitXmlLanguage(shortFile); }, "Liste", ""},
        {"a reload of a missing file", [&] {
             // Loading the short file first shows that reloading a missing file drops the previous
             // table instead of keeping it.
             InitXmlLanguage(shortFile);
             ReloadLanguage(Home() + "/missing.xml");
         }, "Play List", "Not Playing"},
        {"no table", [] { UnInitXmlLanguage(); }, "Play List", "Not Playing"},
    };
    for (const Case& c : cases) {
        // Every case shares the same checks, so the trace labels each failure with its case.
        SCOPED_TRACE(c.what);
        c.load();
        EXPECT_EQ(LoadStringFromID(0), c.first);
        EXPECT_EQ(LoadStringFromID(1), c.second);
        EXPECT_EQ(LoadStringFromID(kTextCaptureFailed), "Capture Failed");
        // The two-argument form puts the given name into the English text.
        EXPECT_EQ(LoadStringFromID(kTextFileNotFound, "a.wf"), "File not found: a.wf");
        EXPECT_EQ(LoadStringFromID(-1), "");
        // IDs beyond both the table and the English texts give an empty string.
        EXPECT_EQ(LoadStringFromID(100000), "");
    }
    // The table is unloaded so that later tests start without one.
    UnInitXmlLanguage();
}

}  // namespace
