// The video grid without playing: layouts, enlarging, the context menu's
// checks, texts and enabled entries, and its submenu choices.
#include <gtest/gtest.h>

#include <QAction>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>

#include "PlayerTestEnv.h"
#include "PreviewVideoFrame.h"
#include "WJAppSettings.h"
#include "WJVideoScreen.h"
#include "XmlLanguage.h"

namespace {

// The grid with its menu shown nowhere: the test looks at it instead.
class TestGrid : public WJVideoScreen {
public:
    // Counts the context menus the grid would have opened.
    int menus = 0;

private:
    // The grid prepares its actions' checks and enabled states before this call, so the test can
    // inspect them without any menu appearing.
    void ExecMenu(const QPoint&) override { ++menus; }
};

QGridLayout* Grid(WJVideoScreen& grid)
{
    // The grid layout is the first item of the top-level layout; qobject_cast gives null if it is
    // not a QGridLayout.
    return qobject_cast<QGridLayout*>(grid.layout()->itemAt(0)->layout());
}

void DoubleClick(QWidget* w)
{
    // A press precedes the double-click event, as in a real double-click.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &dbl);
}

TEST(VideoGridLayout, WindowsSitRowByRowAndOneCanBeEnlarged)
{
    TestGrid grid;
    grid.resize(400, 300);
    grid.show();
    const auto& v = grid.videos();
    ASSERT_EQ(v.size(), 16u);
    EXPECT_EQ(grid.currentVideo(), v[0]);
    // ChangeLayout takes the side: 2 gives a 2 x 2 grid, filled row by row with the first 4 of the
    // 16 frames.
    grid.ChangeLayout(2);
    QGridLayout* g = Grid(grid);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->itemAtPosition(0, 0)->widget(), v[0]);
    EXPECT_EQ(g->itemAtPosition(0, 1)->widget(), v[1]);
    EXPECT_EQ(g->itemAtPosition(1, 0)->widget(), v[2]);
    EXPECT_EQ(g->itemAtPosition(1, 1)->widget(), v[3]);
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(v[i]->isVisible(), i < 4) << i;

    // A double-click enlarges the window pressed, a second one restores.
    DoubleClick(v[3]);
    EXPECT_EQ(grid.currentVideo(), v[3]);
    EXPECT_TRUE(grid.isMaximized());
    EXPECT_TRUE(v[3]->isVisible());
    EXPECT_FALSE(v[0]->isVisible());
    DoubleClick(v[3]);
    EXPECT_FALSE(grid.isMaximized());
    EXPECT_TRUE(v[0]->isVisible());
    // A layout chosen while enlarged shows the grid; the next double-click enlarges again.
    DoubleClick(v[1]);
    ASSERT_TRUE(grid.isMaximized());
    // The 9 entry gives side 3 and leaves the enlarged state, so v[8], the ninth frame, shows.
    grid.OnMenuLayoutTriggered(grid.m_pActLayout9);
    EXPECT_EQ(grid.layoutSide(), 3);
    EXPECT_FALSE(grid.isMaximized());
    EXPECT_TRUE(v[8]->isVisible());
    DoubleClick(v[1]);
    EXPECT_TRUE(grid.isMaximized());
    // Selecting again only tells again.
    QSignalSpy status(&grid, SIGNAL(curVideoStatusChanged(PreviewVideoFrame*)));
    grid.setSelectedVideo(v[1]);
    EXPECT_EQ(status.count(), 1);
    // The selected frame gets the yellow border and the others the black one.
    EXPECT_EQ(v[1]->styleSheet(), ".PreviewVideoFrame { border:2px solid rgb(230, 192, 19); }");
    EXPECT_EQ(v[3]->styleSheet(), ".PreviewVideoFrame { border: 2px solid rgb(0, 0, 0); }");
}

TEST(VideoGridMenu, ChecksEnabledEntriesAndChoices)
{
    // PlayMode 2 shows as the single-circle check and WindowFlag 1 as Stick1; both are read when
    // the context menu is prepared.
    WJAppSettings::instance()->PlayMode.setValue(2);
    WJAppSettings::instance()->WindowFlag.setValue(1);
    TestGrid grid;
    grid.ChangeLayout(3);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
    // The context-menu event makes the grid update its actions and then call ExecMenu, once.
    QCoreApplication::sendEvent(&grid, &event);
    EXPECT_EQ(grid.menus, 1);
    EXPECT_TRUE(grid.m_pActSingleCircle->isChecked());
    for (QAction* a : {grid.m_pActSinglePlay, grid.m_pActListPlay, grid.m_pActListCircle})
        EXPECT_FALSE(a->isChecked());
    EXPECT_TRUE(grid.m_pActStick1->isChecked());
    EXPECT_FALSE(grid.m_pActStick0->isChecked());
    EXPECT_TRUE(grid.m_pActLayout9->isChecked());
    EXPECT_FALSE(grid.m_pActLayout4->isChecked());
    // Nothing plays: these are off, the others on.
    for (QAction* a : {grid.m_pActFullScreen, grid.m_pActStop, grid.m_pActFast, grid.m_pActSlow,
                       grid.m_pActSingleFoward, grid.m_pActCapture, grid.m_pActRecord, grid.m_pActZoom,
                       grid.m_pActFileInfo})
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    for (QAction* a : {grid.m_pActPlayPause, grid.m_pActSound, grid.m_pActSetting, grid.m_pActRender, grid.m_pActStick})
        EXPECT_TRUE(a->isEnabled());
    EXPECT_FALSE(grid.m_pActZoom->isVisible());
    // The file-information entry belongs to one edition only.
    EXPECT_FALSE(grid.m_pVideoMenu->actions().contains(grid.m_pActFileInfo));

    QSignalSpy flags(&grid, SIGNAL(ChangeWindowFlags()));
    // Choosing Stick2 stores 2 in WindowFlag and emits ChangeWindowFlags once.
    grid.OnMenuStickTriggered(grid.m_pActStick2);
    EXPECT_EQ(WJAppSettings::instance()->WindowFlag.value(), 2);
    EXPECT_EQ(flags.count(), 1);
    QSignalSpy modes(&grid, SIGNAL(PlayModeChanged(int)));
    // ListPlay reports mode 1. An action that is not a play-mode entry reports -1.
    grid.OnMenuPlayModeTriggered(grid.m_pActListPlay);
    grid.OnMenuPlayModeTriggered(grid.m_pActSound);
    ASSERT_EQ(modes.count(), 2);
    EXPECT_EQ(modes.at(0).at(0).toInt(), 1);
    EXPECT_EQ(modes.at(1).at(0).toInt(), -1);
}

TEST(VideoGridMenu, TextsComeFromTheLanguageTable)
{
    wjplayertest::UseNumberedLanguage();
    // This edition adds the file-information entry. The flag is cleared again at the end, so other
    // tests see the menu without it.
    WJAppSettings::instance()->m_bCRANTOVEL = true;
    TestGrid grid;
    EXPECT_TRUE(grid.m_pVideoMenu->actions().contains(grid.m_pActFileInfo));
    const std::pair<QAction*, QString> texts[] = {
        {grid.m_pActFullScreen, "#57"},  {grid.m_pActStick, "#36"},      {grid.m_pActStick0, "#37"},
        {grid.m_pActStick2, "#39"},      {grid.m_pActControl, "#58"},    {grid.m_pActPlayPause, "#64"},
        {grid.m_pActSlow, "#68"},        {grid.m_pActPlayMode, "#59"},   {grid.m_pActSinglePlay, "#28"},
        {grid.m_pActListCircle, "#31"},  {grid.m_pActSound, "#60"},      {grid.m_pActFileInfo, "#79"},
        {grid.m_pActLayout, "#61"},      {grid.m_pActLayout1, "1-#69"},  {grid.m_pActLayout16, "16-#69"},
        {grid.m_pActCapture, "#53"},     {grid.m_pActRecord, "#62"},     {grid.m_pActZoom, "#63"},
        {grid.m_pActSetting, "#33"},     {grid.m_pActRender, "#80"},
    };
    for (const auto& t : texts)
        EXPECT_EQ(t.first->text(), t.second);
    // The order of the menu.
    const QList<QAction*> order = grid.m_pVideoMenu->actions();
    // With the file-information entry present, it is the sixth action, and Render stays last.
    EXPECT_EQ(order.indexOf(grid.m_pActFileInfo), 5);
    EXPECT_EQ(order.last(), grid.m_pActRender);
    WJAppSettings::instance()->m_bCRANTOVEL = false;
}

}  // namespace
