#ifndef WIDGET_POPUP_H
#define WIDGET_POPUP_H
#include <QSize>
#include <QString>
#include <QWidget>

class QEvent;
class QTimer;
class QVBoxLayout;
class Picture_label;

// One notice: a tool-tip window 200 pixels wide and at least 150 high that
// closes and deletes itself 3000 ms after it was shown, or after the mouse
// last left it. A message is shown whole (the notice grows to hold it, up to
// the screen's height; a longer one shows its beginning and its end). A
// notice about a file shows the path as a green link; a press on it reveals
// the file in the file browser.
class Widget_Popup : public QWidget {
    Q_OBJECT
public:
    explicit Widget_Popup(QWidget* parent = nullptr);

    // Kind 0 shows the text as it is; kinds 1 to 3 take it for a path and
    // show it as a link. False, with no timer started, for any other kind.
    bool setText(const QString& text, int kind);

    QSize sizeHint() const override;

public slots:
    void closeResponse();
    void openFolder();

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QVBoxLayout* m_pLayout;
    QTimer* m_pTimer;
    Picture_label* m_pLabText;
    qint32 m_nKind;
    QString m_strText;
};

#endif
