// The desktop's open panels: the types each edition offers, the chosen paths
// in the panel's order, "err" on cancel, the real file dialog's set-up, and
// minimising the window that holds a widget. (Desktop file-open events are
// the single-instance component's; they need its application object.)
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

#include "DesktopDialogs.h"
#include "OpenPanel.h"
#include "PlayerTestEnv.h"
#include "WJAppSettings.h"

namespace {

QString Home() { return QString::fromStdString(wjplayertest::Home().path()); }

void ResetEditions()
{
    WJAppSettings* s = WJAppSettings::instance();
    for (bool* flag : {&s->m_bPelmore, &s->m_bQZ, &s->m_bMOSSGAP, &s->m_bYAK, &s->m_bTIVAN, &s->m_bGORMIC,
                       &s->m_bFENWIC, &s->m_bHALDRUMIN, &s->m_bCRANTOVEL, &s->m_bMivot, &s->m_bPLONKATER,
                       &s->m_bVELT, &s->m_bOLPIN, &s->m_bBREXIL})
        *flag = false;
}

// A panel that records what it was asked to show and answers with `answer`.
struct FakePanel {
    static std::vector<OpenPanel> asked;
    static QStringList answer;
    static QStringList Run(const OpenPanel& panel)
    {
        asked.push_back(panel);
        return answer;
    }
};
std::vector<OpenPanel> FakePanel::asked;
QStringList FakePanel::answer;

class DesktopDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetEditions();
        OpenPanel::s_run = &FakePanel::Run;
        FakePanel::asked.clear();
        FakePanel::answer.clear();
    }
    void TearDown() override { OpenPanel::s_run = &OpenPanel::RunFileDialog; }
};

TEST_F(DesktopDialogs, FilesPanelOffersTheEditionsTypesAndKeepsThePanelsOrder)
{
    struct Case {
        const char* name;
        bool WJAppSettings::*flag;
        const char* filter;
    };
    const std::vector<Case> cases = {
        {"plain", nullptr, "Video files (*.wf *.264 *.avi *.265 *.mp4)"},
        {"TIVAN", &WJAppSettings::m_bTIVAN, "Video files (*.tf *.wf *.264 *.avi *.265 *.mp4)"},
        {"YAK", &WJAppSettings::m_bYAK, "Video files (*.Qyak *.264 *.avi *.265 *.mp4)"},
        {"HALDRUMIN", &WJAppSettings::m_bHALDRUMIN, "Video files (*.264 *.avi *.265 *.mp4)"},
        {"PLONKATER", &WJAppSettings::m_bPLONKATER, "Video files (*.PKF *.264 *.avi *.mp4 *.265 *.wf)"},
        {"GORMIC", &WJAppSettings::m_bGORMIC, "Video files (*.wf *.264 *.avi *.265 *.mp4)"},
    };
    FakePanel::answer = QStringList{"/r/c.mp4", "/r/a.wf", "/r/b.264"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetEditions();
        if (c.flag)
            WJAppSettings::instance()->*c.flag = true;
        FakePanel::asked.clear();
        EXPECT_EQ(NSOpenFiles(), FakePanel::answer);
        ASSERT_EQ(FakePanel::asked.size(), 1u);
        EXPECT_EQ(FakePanel::asked[0].mode(), OpenPanel::Files);
        EXPECT_EQ(FakePanel::asked[0].nameFilter(), c.filter);
    }
}

TEST_F(DesktopDialogs, FolderPanelAndCancelledPanels)
{
    FakePanel::answer = QStringList{"/records/day 1"};
    EXPECT_EQ(NSOpenDirectory(), "/records/day 1");
    ASSERT_EQ(FakePanel::asked.size(), 1u);
    EXPECT_EQ(FakePanel::asked[0].mode(), OpenPanel::Folder);
    EXPECT_TRUE(FakePanel::asked[0].types().isEmpty());

    FakePanel::answer.clear();
    EXPECT_EQ(NSOpenFiles(), QStringList{"err"});
    EXPECT_EQ(NSOpenDirectory(), "err");
}

// Answers the next modal file dialog the real panel opens: `check` sees it,
// then it is accepted with `choose` selected, or rejected when `choose` is
// empty. The answer comes from the dialog's own event loop.
void AnswerNextFileDialog(const std::function<void(QFileDialog*)>& check, const QString& choose)
{
    auto* poll = new QTimer();
    QObject::connect(poll, &QTimer::timeout, [poll, check, choose] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll->stop();
        poll->deleteLater();
        check(dialog);
        if (choose.isEmpty()) {
            dialog->reject();
        } else {
            dialog->selectFile(choose);
            static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept checks the choice
        }
    });
    poll->start(5);
}

TEST_F(DesktopDialogs, RealPanelIsSetUpForFilesOrAFolder)
{
    OpenPanel::s_run = &OpenPanel::RunFileDialog;
    WJAppSettings::instance()->m_bHALDRUMIN = true;
    const QString folder = QDir(Home()).filePath("records");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + "/cam 1.264";
    QFile(file).open(QIODevice::WriteOnly);
    // Asked from a widget of a window: the dialog is that window's own.
    QWidget window;
    QWidget* button = new QWidget(&window);

    AnswerNextFileDialog(
        [&](QFileDialog* dialog) {
            EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
            EXPECT_EQ(dialog->nameFilters(), QStringList{"Video files (*.264 *.avi *.265 *.mp4)"});
            EXPECT_EQ(dialog->parentWidget(), &window);
        },
        file);
    EXPECT_EQ(NSOpenFiles(button), QStringList{file});

    AnswerNextFileDialog([](QFileDialog*) {}, QString());
    EXPECT_EQ(NSOpenFiles(), QStringList{"err"});

    AnswerNextFileDialog(
        [&](QFileDialog* dialog) {
            EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
            EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
            EXPECT_EQ(dialog->parentWidget(), &window);
        },
        folder);
    EXPECT_EQ(NSOpenDirectory(button), folder);

    AnswerNextFileDialog([](QFileDialog*) {}, QString());
    EXPECT_EQ(NSOpenDirectory(), "err");
}

TEST_F(DesktopDialogs, MinimisesTheWindowThatHoldsTheWidget)
{
    QWidget window;
    auto* child = new QWidget(&window);
    window.show();
    MiniMizedWindow(child);
    EXPECT_TRUE(window.isMinimized());
    EXPECT_FALSE(child->isWindow());
    MiniMizedWindow(nullptr);  // nothing to do
}

}  // namespace
