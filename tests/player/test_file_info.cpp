// The file information panel and its time text.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QToolButton>

#include <cstring>

#include "FileInfoFrame.h"
#include "PlayerTestEnv.h"

namespace {

// Gives the label's text, or a marker naming the missing label, so a failed expectation says which
// label is absent instead of dereferencing null.
QString LabelText(const QWidget& panel, const char* name)
{
    const auto* label = panel.findChild<QLabel*>(name);
    return label ? label->text() : QStringLiteral("<no label %1>").arg(name);
}

WJPlayGetFileInfoParam SampleRecord()
{
    // The whole record is zeroed first, so every field and the tail of each string are zero unless
    // set below.
    WJPlayGetFileInfoParam record;
    std::memset(&record, 0, sizeof(record));
    std::strcpy(record.path, "/x/cam1.wf");
    // 1709647629 seconds, given in microseconds, is the begin time that the panel shows as
    // 2024-3-5 14:07:09; the end is 60 seconds later.
    record.begin = 1709647629ull * 1000000u;
    record.end = record.begin + 60000000u;
    record.channel = 3;
    std::strcpy(record.dev_mac, "00:1A:2B:3C:4D:5E");
    std::strcpy(record.dev_serial, "SN-\xC3\xA9-0042");  // UTF-8
    std::strcpy(record.dev_type, "NVR-16");
    return record;
}

// Microseconds round to the nearest second, with a half rounding up: 499999 gives 00:00:00 and
// 500000 gives 00:00:01. The month and day have no leading zero, while the time parts have two
// digits. In the last case, 1640995199.5 seconds rounds up to 1640995200, which carries the text
// into the first second of 2022.
TEST(FileInfo, TimeTexts)
{
    struct Case {
        unsigned long long us;
        const char* text;
    };
    const Case cases[] = {
        {0, "1970-1-1 00:00:00"},
        {499999, "1970-1-1 00:00:00"},
        {500000, "1970-1-1 00:00:01"},
        {1500000, "1970-1-1 00:00:02"},
        {1709647629ull * 1000000u, "2024-3-5 14:07:09"},
        {1640995199ull * 1000000u + 500000u, "2022-1-1 00:00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toDateTime(c.us), c.text) << c.us;
}

// Checks the properties that a new panel has before any record is set: its size, colours, close
// button, captions, and the "TextLabel" placeholder in every value label.
TEST(FileInfo, TheFormAndItsFixedTexts)
{
    FileInfoFrame panel;
    EXPECT_EQ(panel.objectName(), "FileInfoFrame");
    EXPECT_EQ(panel.windowTitle(), "Frame");
    EXPECT_EQ(panel.size(), QSize(368, 276));
    EXPECT_EQ(panel.frameShape(), QFrame::StyledPanel);
    EXPECT_EQ(panel.frameShadow(), QFrame::Raised);
    EXPECT_EQ(panel.styleSheet(), "background-color:rgb(66, 70, 100)");
    auto* title = panel.findChild<QFrame*>("FileInfoFrameTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->styleSheet(), "background-color:rgb(36, 46, 97)");
    auto* close = panel.findChild<QToolButton*>("ToolButton0");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->minimumSize(), QSize(26, 26));
    EXPECT_EQ(close->maximumSize(), QSize(26, 26));
    EXPECT_EQ(close->styleSheet(), "background-image:url(:/icons/gray1/exit.png)");
    const char* const names[][2] = {{"m_pTitle", "WaterMark"}, {"m_pMac", "Mac"},
                                    {"m_pDeviceSN", "SN"},     {"m_pChannel", "Channel"},
                                    {"m_pBeginTime", "GTime"}, {"m_pDeviceType", "DeviceType"}};
    for (const auto& n : names)
        EXPECT_EQ(LabelText(panel, n[0]), n[1]) << n[0];
    for (const char* value : {"m_pMacInfo", "m_pDeviceSNInfo", "m_pChannelInfo", "m_pBeginTimeInfo",
                              "m_pDeviceTypeInfo", "m_pFrameCountInfo", "m_pFrameCount"})
        EXPECT_EQ(LabelText(panel, value), "TextLabel") << value;
    // MacInfo reports not hidden under the same unshown panel. So these two labels are hidden on
    // their own, not merely because the panel has not been shown.
    EXPECT_TRUE(panel.findChild<QLabel*>("m_pFrameCount")->isHidden());
    EXPECT_TRUE(panel.findChild<QLabel*>("m_pFrameCountInfo")->isHidden());
    EXPECT_FALSE(panel.findChild<QLabel*>("m_pMacInfo")->isHidden());
}

TEST(FileInfo, TheRecordsValues)
{
    FileInfoFrame panel;
    panel.setFileInfo(SampleRecord());
    EXPECT_EQ(LabelText(panel, "m_pMacInfo"), "00:1A:2B:3C:4D:5E");
    EXPECT_EQ(LabelText(panel, "m_pDeviceSNInfo"), QString::fromUtf8("SN-\xC3\xA9-0042"));
    // The record's channel 3 is shown as 4, because channels are counted from 1.
    EXPECT_EQ(LabelText(panel, "m_pChannelInfo"), "4");
    EXPECT_EQ(LabelText(panel, "m_pBeginTimeInfo"), "2024-3-5 14:07:09");
    EXPECT_EQ(LabelText(panel, "m_pDeviceTypeInfo"), "NVR-16");

    // setTime changes the begin time only.
    panel.setTime(1500000);
    // 1500000 µs rounds to 2 seconds.
    EXPECT_EQ(LabelText(panel, "m_pBeginTimeInfo"), "1970-1-1 00:00:02");
    EXPECT_EQ(LabelText(panel, "m_pMacInfo"), "00:1A:2B:3C:4D:5E");

    // Full fields without a closing zero are shown whole and no further;
    // channels count from 1 without wrapping.
    WJPlayGetFileInfoParam full = SampleRecord();
    // Each field is filled to its end with no terminating zero. The expected 32 characters are the
    // whole field and nothing that follows it in memory.
    std::memset(full.dev_mac, 'M', sizeof(full.dev_mac));
    std::memset(full.dev_serial, 'S', sizeof(full.dev_serial));
    std::memset(full.dev_type, 'T', sizeof(full.dev_type));
    full.channel = 0xFFFFFFFFu;
    panel.setFileInfo(full);
    EXPECT_EQ(LabelText(panel, "m_pMacInfo"), QString(32, 'M'));
    EXPECT_EQ(LabelText(panel, "m_pDeviceSNInfo"), QString(32, 'S'));
    EXPECT_EQ(LabelText(panel, "m_pDeviceTypeInfo"), QString(32, 'T'));
    // 0xFFFFFFFF plus 1 gives 4294967296, so the addition is done in a type wider than 32 bits.
    EXPECT_EQ(LabelText(panel, "m_pChannelInfo"), "4294967296");

    // A file without device information: empty texts and channel 1.
    WJPlayGetFileInfoParam empty;
    std::memset(&empty, 0, sizeof(empty));
    panel.setFileInfo(empty);
    for (const char* value : {"m_pMacInfo", "m_pDeviceSNInfo", "m_pDeviceTypeInfo"})
        EXPECT_EQ(LabelText(panel, value), QString()) << value;
    // Channel 0 in an all-zero record is shown as 1.
    EXPECT_EQ(LabelText(panel, "m_pChannelInfo"), "1");
    EXPECT_EQ(LabelText(panel, "m_pBeginTimeInfo"), "1970-1-1 00:00:00");
}

TEST(FileInfo, TheCloseButtonHidesThePanelAndUnchecksItsAction)
{
    // A parentless, checkable, checked action stands for the menu entry that is linked to the
    // panel.
    QAction action(nullptr);
    action.setCheckable(true);
    action.setChecked(true);
    FileInfoFrame panel;
    panel.setLinkedAction(&action);
    EXPECT_EQ(panel.linkedAction(), &action);
    panel.show();
    auto* close = panel.findChild<QToolButton*>("ToolButton0");
    ASSERT_NE(close, nullptr);
    // One click both unchecks the linked action and hides the panel.
    close->click();
    EXPECT_FALSE(action.isChecked());
    EXPECT_TRUE(panel.isHidden());
    // Checked again, the same panel shows again.
    action.setChecked(true);
    panel.show();
    EXPECT_TRUE(panel.isVisible());
    close->click();
    EXPECT_FALSE(action.isChecked());
    EXPECT_TRUE(panel.isHidden());

    // Without a linked action the button only hides the panel.
    FileInfoFrame alone;
    // Without a linked action, the same click still hides the panel and touches nothing else.
    alone.show();
    alone.findChild<QToolButton*>("ToolButton0")->click();
    EXPECT_TRUE(alone.isHidden());
}

TEST(FileInfo, Screenshot)
{
    FileInfoFrame panel;
    // The panel is shown with the sample record. Each listed text must appear in full in the
    // picture that the test environment checks under "file_info_panel".
    panel.setFileInfo(SampleRecord());
    panel.show();
    // The picture shows the record's facts, each whole.
    wjplayertest::ExpectEveryTextShown(&panel, "file_info_panel",
                                       {"00:1A:2B:3C:4D:5E", "NVR-16", QString::fromUtf8("SN-\xC3\xA9-0042"), "2024-3-5 14:07:09"});
}

}  // namespace
