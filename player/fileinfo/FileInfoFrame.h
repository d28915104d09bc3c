#ifndef FILEINFOFRAME_H
#define FILEINFOFRAME_H
#include <QFrame>
#include <QString>

#include "WJPlay.h"

class QAction;

namespace Ui {
class FileInfoFrame;
}

// The panel of the device information stored in a recorded file: MAC
// address, serial number, channel, begin time and device type. Its close
// button hides it and unchecks the linked action, so the action and the
// panel's visibility stay in step.
class FileInfoFrame : public QFrame {
    Q_OBJECT
public:
    explicit FileInfoFrame(QWidget* parent = nullptr);
    ~FileInfoFrame() override;

    // The checkable action that mirrors the panel's visibility.
    void setLinkedAction(QAction* action);
    QAction* linkedAction() const;

    void setFileInfo(WJPlayGetFileInfoParam record);
    // Sets only the begin time.
    void setTime(unsigned long long time);
    // The fixed texts of the panel (not from the language table).
    void setUiText();

public slots:
    void OnExitClicked();

private:
    QAction* m_pActLinked;
    Ui::FileInfoFrame* m_pUi;
};

// "Y-M-D hh:mm:ss" in UTC of microseconds since 1970, rounded to the nearest
// second, the date without leading zeros.
QString toDateTime(unsigned long long microseconds);

#endif
