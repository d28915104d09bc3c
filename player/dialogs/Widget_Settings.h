#ifndef WIDGET_SETTINGS_H
#define WIDGET_SETTINGS_H
#include <QFrame>
#include <QPoint>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QToolButton;

// The frameless settings dialog: stay on top, keeping the play list,
// hardware or software decoding (Basic page) and the snapshot folder
// (Capture page). OK and Apply write the settings store and emit
// refreshSettings(); the dialog is hidden, never deleted, and its owner
// reloads the stored values before every show.
class Widget_Settings : public QFrame {
    Q_OBJECT
public:
    explicit Widget_Settings(QWidget* parent = nullptr);

    // Loads the controls from the settings store; the decoding choice keeps
    // its state.
    void InitParamter();
    void setUiText();
    // Moves the dialog by delta, keeping its top-left corner within the
    // available area of the screen under the mouse cursor (less 3 pixels at
    // the right and bottom) and not above y 0; the left is not limited.
    void MoveWindow(const QPoint& delta);

    // The folder chooser of Browse, a dialog above the window of `parent`:
    // the chosen folder's absolute path, or an empty text when the user
    // cancels. Replaceable (tests).
    using FolderChooser = QString (*)(QWidget* parent);
    static FolderChooser s_chooseFolder;
    static QString ChooseFolder(QWidget* parent);
    // The play library's switch to software decoding. Replaceable (tests).
    using DecodeNumberSetter = int (*)(int number);
    static DecodeNumberSetter s_setMaxHardwareDecodeNumber;

    // The form's widgets. Title area:
    QFrame* frame = nullptr;
    QLabel* m_pLabTitle = nullptr;
    QToolButton* m_pBtnClose = nullptr;
    QToolButton* m_pBtnBasic = nullptr;
    QToolButton* m_pBtnCapture = nullptr;
    QStackedWidget* stackedWidget = nullptr;
    // Page 0, Basic:
    QWidget* page = nullptr;
    QLabel* m_pLabStick = nullptr;
    QGroupBox* groupBox = nullptr;
    QRadioButton* m_pRadSOTWP = nullptr;  // on top while playing
    QRadioButton* m_pRadNSOT = nullptr;   // never on top
    QRadioButton* m_pRadSOT = nullptr;    // always on top
    QCheckBox* m_pChkSaveFile = nullptr;
    QRadioButton* m_pHardDecode = nullptr;
    QRadioButton* m_pSoftDecode = nullptr;
    // Page 1, Capture (the capture-mode controls stay hidden):
    QWidget* page_2 = nullptr;
    QLabel* m_pLabOutPutSet = nullptr;
    QLabel* m_pLabFormat = nullptr;
    QComboBox* m_pComFormat = nullptr;
    QLabel* m_pLabPath = nullptr;
    QLineEdit* m_pEditPath = nullptr;
    QPushButton* m_pBtnBrowse = nullptr;
    QLabel* m_pLabCaptureSet = nullptr;
    QLabel* m_pLabMode = nullptr;
    QComboBox* m_pComMode = nullptr;
    QLabel* m_pLabInterval = nullptr;
    QSpinBox* m_pSpinInterval = nullptr;
    QLabel* m_pLabSecond = nullptr;
    QLabel* m_pLabMaxCaptureNumber = nullptr;
    QSpinBox* m_pSpinNumber = nullptr;
    // Bottom row:
    QPushButton* m_pBtnRestore = nullptr;
    QPushButton* m_pBtnOk = nullptr;
    QPushButton* m_pBtnCancel = nullptr;
    QPushButton* m_pBtnApply = nullptr;

signals:
    void refreshSettings();

private slots:
    void OnBasicBtnClicked();
    void OnCaptureBtnClicked();
    void OnOkBtnClicked();
    void OnCancelBtnClicked();
    void OnApplyBtnClicked();
    void OnRestoreBtnClicked();
    void OnBrowseBtnClicked();
    void OnExitClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Init();
    void CreateConnection();
    void SaveAllParameters();
    void SetDefaultValue();
    void SelectPage(int page);

    bool m_bDragging = false;
    QPoint m_lastPos;  // global mouse position of the last drag step
    QButtonGroup* m_pGroupDecode = nullptr;
};

#endif
