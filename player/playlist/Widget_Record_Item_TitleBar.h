#ifndef WIDGET_RECORD_ITEM_TITLEBAR_H
#define WIDGET_RECORD_ITEM_TITLEBAR_H
#include <QFrame>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QStringList>

class QLabel;
class QListWidgetItem;
class QToolButton;
class RecordFileItems;

namespace Ui {
class Widget_Record_Item_TitleBar;
}

// One row of the play list: a picture, the file's shortened name, its
// duration (or the played time over the duration while it plays), its size
// and, under the mouse, a delete button. A band behind the row grows with the
// played part. The duration and the size are measured once, when the row is
// made; a file that cannot be opened shows the unreadable notice in red.
class Widget_Record_Item_TitleBar : public QFrame {
    Q_OBJECT
public:
    // `parent` is the owning list; `index` the row's position in it.
    Widget_Record_Item_TitleBar(QString path, QWidget* parent, int index);
    ~Widget_Record_Item_TitleBar() override;

    // "1023.0B", "1.0KB", "1024.0KB", "1.00MB", "3.00GB".
    static QString CalculateFileSize(unsigned long long size);
    // The name label's text: the whole name up to 20 characters, else its
    // first 8, "..." and its last 7.
    static QString ShortFileName(const QString& fileName);

    // Measures the duration through the adapter (opens and closes the file).
    void getVideoInfo();
    // -1 highlights the row (style property "selected"), anything else clears it.
    void setSelectedColor(int value);
    // The length label: the largest played time over the duration while
    // the file is held open somewhere, else the duration alone.
    void refreshItemData();
    // Keeps a picture of the row for dragging it.
    void CreatePixmap();
    void showBar();
    void hideBar();
    void setDefaultToolTip();
    // The texts from the language table (the unreadable notice).
    void setUiText();

    // Whole hours, minutes and seconds of a time in microseconds.
    static void changeTimeToHMS(unsigned long long microseconds, int& hours, int& minutes, int& seconds);
    // Seconds of an "h:m:s" text; 0 for a text without three parts.
    static int changeTimeToInt(QString text);
    // Width of the progress band of a row `rowWidth` wide that has played
    // `played` of `total` seconds: 0 to the row's width, and no progress
    // while the duration is zero or unknown.
    static int ProgressBandWidth(int rowWidth, int played, int total);

public slots:
    void OnDeleteBtnClicked();
    void itemClickedResponse(QListWidgetItem* item);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

public:
    QToolButton* m_pBtnDelete;
    QLabel* m_pLabFileName;
    RecordFileItems* m_pParentList;
    QString m_fileName;
    QString m_filePath;
    QString m_duration;  // "hh:mm:ss"; empty while unreadable
    int m_index;
    // Played times "hh:mm:ss", one per video window holding this file open;
    // written by the main window's tick.
    QStringList m_playTimes;
    Ui::Widget_Record_Item_TitleBar* m_pUi;
    QPoint m_pressPos;
    QPixmap m_dragPixmap;
    bool m_bUnreadable;
};

#endif
