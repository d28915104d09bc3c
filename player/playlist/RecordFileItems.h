#ifndef RECORDFILEITEMS_H
#define RECORDFILEITEMS_H
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class QAction;
class QMenu;
class QVBoxLayout;
class Widget_Record_Item_TitleBar;

// The rows of the play list, top to bottom, with the current row, the
// context menu (play or pause, delete the selected file, delete all files,
// open the containing folder) and the drop target for files from the
// desktop. A row's position in m_itemList is its index.
class RecordFileItems : public QWidget {
    Q_OBJECT
public:
    explicit RecordFileItems(QWidget* parent = nullptr);
    ~RecordFileItems() override;

    // A new row at the end; measures the file (duration and size).
    void addItem(QString path);
    // addItem for each path, in order.
    void addItems(QStringList paths);
    // Announces the removal (DeleteFileRequest), then removes the row.
    // An index outside the list changes nothing.
    void deleteItem(int index);
    // Renumbers the rows below `index`, then deleteItem(index).
    void DeleteBtnClicked(int index);
    // Shows the rows whose file name contains `text` (any case), hides the
    // others; rows added later follow the same search.
    void SearchFileByName(QString text);
    // Makes the row current; the previously highlighted row loses its highlight.
    void SingleClickedItem(int index);
    // Makes the row current and highlights it alone (the file that plays).
    void SelectRow(int index);
    void refreshFileItemData();
    // Reloads the texts from the language table (menu and rows).
    void updateLanguage();
    // Builds the layout and the actions (the constructor calls it).
    void Init();

signals:
    void PlayRecordRequest(int index);
    void dropFileToList(QString file);
    void DeleteFileRequest(int index);

public slots:
    void DoubleClickedItem(int index);
    void DeleteAll();
    void DeleteSelectItem();
    void OpenFileDirector();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

public:
    QAction* m_pActPlay;  // the main window connects it to its play-or-pause slot
    QVBoxLayout* m_pLayout;
    QList<Widget_Record_Item_TitleBar*> m_itemList;
    int m_curIndex;  // -1: no current row
    bool m_bPressOnItem;
    QMenu* m_pMenu;  // the context menu while it runs, else null
    QAction* m_pActDeleteSelect;
    QAction* m_pActDeleteAll;
    QAction* m_pActOpenDir;

private:
    bool isRow(int index) const { return index >= 0 && index < m_itemList.size(); }
    // The row's file name holds the search text (any case); every row
    // matches an empty one.
    static bool Matches(const Widget_Record_Item_TitleBar* row, const QString& text);

    QString m_searchText;  // the search under way; empty: none
};

#endif
