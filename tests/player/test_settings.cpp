// The settings store, the customer editions and the language table.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTextStream>

#include "GlobalArg.h"
#include "PlayerTestEnv.h"
#include "TextPrinter.h"
#include "WJAppSettings.h"
#include "XmlLanguage.h"

namespace {

void WriteFile(const QString& path, const QString& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

QString Home() { return QString::fromStdString(wjplayertest::Home().path()); }

// Each test starts from an empty store without a file and leaves one so.
class Settings : public ::testing::Test {
protected:
    void SetUp() override { wjplayertest::FreshSettings(); }
    void TearDown() override { wjplayertest::FreshSettings(); }
};

TEST_F(Settings, DefaultsAndFoldersOfAFreshStore)
{
    WJAppSettings* s = WJAppSettings::instance();
    const QString base = QDir(Home()).filePath("WJPlayerTest");
    EXPECT_TRUE(QDir(base + "/picture").exists());
    EXPECT_TRUE(QDir(base + "/video").exists());
    EXPECT_EQ(s->LanguageMask.value(), 0u);
    EXPECT_EQ(s->LanguageCurrent.value(), 0u);
    for (const auto* item : {&s->WindowFlag, &s->PlayMode, &s->SaveFileFlag, &s->CaptureFormat, &s->CaptureMode,
                             &s->CaptureInterval, &s->CaptureNumber})
        EXPECT_EQ(item->value(), 0) << item->key().toStdString();
    EXPECT_EQ(s->PicturePath.value(), base + "/picture");
    EXPECT_EQ(s->VideoPath.value(), base + "/video");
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
    WriteFile(wjplayertest::SettingsPath(),
              "[function-customize]\nLanguageCurrent=abc\nLanguageMask=73\nWindowFlag=-1\nPlayMode=3x\n"
              "SaveFileFlag=1\nCaptureNumber=99\n[file]\npicture=/p\n");
    WJAppSettings* s = WJAppSettings::instance();
    WJAppSettings::sync();  // the store may have been opened before the file was written
    EXPECT_EQ(s->LanguageCurrent.value(), 0u);  // not the default: a failed conversion
    EXPECT_EQ(s->LanguageMask.value(), 73u);
    EXPECT_EQ(s->WindowFlag.value(), -1);
    EXPECT_EQ(s->PlayMode.value(), 0);
    EXPECT_EQ(s->SaveFileFlag.value(), 1);
    EXPECT_EQ(s->CaptureNumber.value(), 99);
    EXPECT_EQ(s->PicturePath.value(), "/p");
}

TEST(Editions, CompanyNamesAreExact)
{
    struct Case {
        const char* company;
        bool WJAppSettings::*flag;  // null: no edition
    };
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
    static bool WJAppSettings::*const all[] = {
        &WJAppSettings::m_bPelmore, &WJAppSettings::m_bQZ,        &WJAppSettings::m_bMOSSGAP,
        &WJAppSettings::m_bYAK,     &WJAppSettings::m_bTIVAN,     &WJAppSettings::m_bGORMIC,
        &WJAppSettings::m_bFENWIC,  &WJAppSettings::m_bHALDRUMIN, &WJAppSettings::m_bCRANTOVEL,
        &WJAppSettings::m_bMivot,   &WJAppSettings::m_bPLONKATER, &WJAppSettings::m_bVELT,
        &WJAppSettings::m_bOLPIN,   &WJAppSettings::m_bBREXIL};
    WJAppSettings* s = WJAppSettings::instance();
    for (const Case& c : cases) {
        for (bool WJAppSettings::*f : all)
            s->*f = false;
        s->InitCampany(c.company, "2.0.1", true);
        for (bool WJAppSettings::*f : all)
            EXPECT_EQ(s->*f, f == c.flag) << "\"" << c.company << "\"";
        EXPECT_EQ(s->m_strCompany, c.company);
        EXPECT_EQ(s->m_strVersion, "2.0.1");
        EXPECT_TRUE(s->m_bAlarmSound);
    }
}

TEST(Editions, AcceptedFilesContainTheEditionsTexts)
{
    WJAppSettings* s = WJAppSettings::instance();
    EXPECT_TRUE(s->isAcceptedFile("/x/a.wf"));
    EXPECT_FALSE(s->isAcceptedFile("/x/a.265"));
    EXPECT_FALSE(s->isAcceptedFile("/x/a.WF"));
    s->m_bYAK = true;
    EXPECT_FALSE(s->isAcceptedFile("/x/a.wf"));
    EXPECT_TRUE(s->isAcceptedFile("/x/clip.264.bak"));  // anywhere in the path
    EXPECT_TRUE(s->isAcceptedFile("/x/a.Qyak"));
    EXPECT_FALSE(s->isAcceptedFile("/x/a.265"));
    s->m_bYAK = false;
    s->m_bPLONKATER = true;
    EXPECT_TRUE(s->isAcceptedFile("/x/a.PKF"));
    s->m_bPLONKATER = false;
}

TEST(Language, StringsInDocumentOrderAtAnyDepth)
{
    const QString flat = Home() + "/flat.xml", nested = Home() + "/nested.xml", broken = Home() + "/broken.xml";
    WriteFile(flat, "<?xml version=\"1.0\"?><root><string>a</string><string></string><string>c</string></root>");
    WriteFile(nested,
              "<?xml version=\"1.0\"?><root><group><string>a</string><x><string/></x></group>"
              "<other k=\"v\">skip</other><string>c</string></root>");
    WriteFile(broken, "<?xml version=\"1.0\"?><root><string>a</string><string>b<b>x</b></string><string>c</string>");
    CXmlLanguage a, b, c, d;
    a.ReadXml(flat);
    b.ReadXml(nested);
    EXPECT_EQ(a.m_Strings, (QStringList{"a", "", "c"}));
    EXPECT_EQ(b.m_Strings, a.m_Strings);
    EXPECT_EQ(b.m_Count, 3);
    c.ReadXml(broken);
    EXPECT_EQ(c.m_Strings, (QStringList{"a", "b"}));  // up to the fault
    d.ReadXml(Home() + "/missing.xml");
    EXPECT_EQ(d.m_Count, 0);
    d.ReadXml(Home());  // a folder
    EXPECT_EQ(d.m_Count, 0);

    InitXmlLanguage(flat);
    EXPECT_EQ(LoadStringFromID(2), "c");
    EXPECT_EQ(LoadStringFromID(3), "");
    EXPECT_EQ(LoadStringFromID(-1), "");
    ReloadLanguage(Home() + "/missing.xml");
    EXPECT_EQ(LoadStringFromID(0), "");
    UnInitXmlLanguage();
    EXPECT_EQ(LoadStringFromID(0), "");
}

}  // namespace
