#ifndef WINDOW_MAIN_H
#define WINDOW_MAIN_H
// The player's one top-level window: a frameless frame with the title bar,
// the play list pane on the left, and on the right the welcome page or the
// video grid above the time bar and the play controls. It keeps the listed
// files in step with the play-list rows and the grid, and keeps the list
// across runs in "recordfiles.dat".
#include <QFrame>
#include <QHash>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include "PreviewVideoFrame.h"  // ULONGLONG of the time reports

class FileInfoFrame;
class Model_MsgHelper;
class QAction;
class QCloseEvent;
class QMenu;
class QResizeEvent;
class QTimer;
class RecordFileItems;
class WJVideoScreen;
class Widget_LayoutMenu;

namespace Ui {
class window_main;
}

class window_main : public QFrame {
    Q_OBJECT
public:
    explicit window_main(QWidget* parent = nullptr);
    // Rewrites the kept play list when SaveFileFlag is set.
    ~window_main() override;

    // Lists the kept play list (start-up, once, before the window is shown).
    void InitFiles();
    // Writes the listed paths to the kept play list, one per line.
    void saveFiles();

    // The message sink made by the window (the current one while it lives).
    static Model_MsgHelper* getMsgHelper();
    static Model_MsgHelper* msg;

    // The folder of "recordfiles.dat": the executable's folder, unless a
    // folder was set (tests; an empty text restores the default).
    static void setKeptListFolder(const QString& folder);
    static QString keptListPath();

    // The texts of the window and of the widgets it holds, from the language table.
    void setUiText();
    // Applies a WindowFlag value: 0 on top while something plays, 1 never, 2 always.
    void setWindowStayOnTop(int value);

    // The form's objects by the names the form gave them (setUiObjectName
    // renames many of them for the style sheet); null for an unknown name.
    QObject* formObject(const QString& name) const;
    // The play-list rows.
    RecordFileItems* fileRows() const;

    // Members the Part names, readable by the start-up and the tests.
    bool m_bWindowMax;
    bool m_bResizing;
    int m_nResizeZone;
    PreviewVideoFrame* m_pCurFrame;
    QPoint m_lastGlobalPos;
    WJVideoScreen* m_pVideoScreen;
    Widget_LayoutMenu* m_pLayoutMenu;
    QRect m_normalGeometry;
    int m_nWindowFlag;
    QTimer* m_pPlayTimer;
    FileInfoFrame* m_pFileInfoFrame;
    QStringList m_fileList;
    QStringList m_newFiles;
    QMenu* m_pPlayModeMenu;
    QAction* m_pActModeSingle;
    QAction* m_pActModeList;
    QAction* m_pActModeSingleCircle;
    QAction* m_pActModeListCircle;
    QMenu* m_pOpenMenu;
    QAction* m_pActOpenFile;
    QAction* m_pActOpenFolder;
    int m_bVideoPage;
    bool m_bUserStopped;
    QTimer* m_pShowTimer;

public slots:
    void showMinResponse();
    void MaxButtonClicked();
    void CloseButtonClicked();
    void refreshSettingsResponse();
    void MoveWindow(QPoint point);
    void PlayRecordResponse(int index);
    void DropFileAddToList(QString file);
    void DropFileToScreenResponse(QString file);
    void DeleteRecordFile(int index);
    void OnCurVideoStatusChanged(PreviewVideoFrame* video);
    void ResetPlayInfo(QString current, QString total, int slider, ULONGLONG time);
    void DropFIleToWelcomeResponse(QString file);
    void Play();
    void PlayOrPause();
    void Stop();
    void SoundBtnClicked(bool);
    void SoundValueChanged(int value);
    void Fast();
    void Slow();
    void SingleFrameFoward();
    void PlayAll();
    void StopAll();
    void videoSliderPressed();
    void videoSliderReleased();
    // A time slider's value changed: while it is held, the time text follows it.
    void TimeSliderMoved(int value);
    void ShowOrHideFiles();
    void OnBtnFullScreenClicked();
    void OnBtnTopOrNotClicked();
    void OnBtnRecordClicked();
    void OnBtnCaptureClicked();
    void OnZoomClicked();
    void OnRenderClicked();
    void ShowFileInfo(bool show);
    void OpenFileDialog();
    void OpenDirDialog();
    void PostOpenFile();
    void PostOpenDir();
    void ClearFileList();
    void OnPlayModeBtnClicked();
    void OnSearchBtnClicked();
    void SearchFileByName(QString);
    void switchScreenLayout(int n);
    void showLayoutMenu();
    void SinglePlayTriggered();
    void ListPlayTriggered();
    void SingleCircleTriggered();
    void ListCircleTriggered();
    void ShowOpenFileMenu();
    void OnChangeBtnStatus(int playMode);
    // The record and zoom buttons show whether the current window records
    // and zooms, after any change of either.
    void ShowToggles();
    void OnNoVideoIsPlaying(int count);
    void ChangeLanguageResponse(int index);
    void OnPlayModeChanged(int mode);
    void OnTimerOut();
    void handleMessage(const QString& file);
    void showtimeout();

protected:
    // Installed on the window itself: resizing by the bottom-right corner.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The open request (QOpenDirEvent).
    void customEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // However the window closes, every video window's play ends here, and
    // with it the program's event loop.
    void closeEvent(QCloseEvent* event) override;

private:
    void Init();
    void setUiObjectName();
    // Fits the welcome page's open-file text to its picture.
    void FitOpenFileText();
    void CreateConnection();
    void CreateMenuConnection();
    void CreateControlBarConnection();

    // Lists m_newFiles (less the paths listed already) and hands the list to the grid.
    void setTableContent();
    void CheckFileExist();
    // Lists a path that is not listed yet and makes its row current.
    void ListAndSelect(const QString& file);
    // Page 1 with a 1 x 1 grid.
    void ShowSingleVideoPage();
    void SetPlayPictures(bool pausePicture);
    // Turns the sound switch off, here and on the full-screen bar: at a
    // speed other than x1 the play is silent.
    void SilenceSoundSwitch();
    // The status caption and the file name of the window's state.
    void ShowCaption(const PreviewVideoFrame* video);
    // Stops every video window that holds a play, paused ones included.
    void StopEveryPlay();
    bool GridIsFullScreen() const;
    // Places the file-information panel at the grid's bottom-left corner.
    void PlaceFileInfo();
    int ResizeZone(const QPointF& local) const;
    void ResizeStep(const QPoint& global);

    Ui::window_main* m_pUi;
    QHash<QString, QObject*> m_formObjects;
};

#endif
