#ifndef VIDEOSCREEN_H
#define VIDEOSCREEN_H
// The native surface of a video window: the play library draws each picture
// into an X11 child window of this widget's window; Qt paints nothing here
// while it does.
#include <QWidget>

class QWJwinFactory;

class VideoScreen : public QWidget {
    Q_OBJECT
public:
    explicit VideoScreen(QWidget* parent = nullptr);

    QPaintEngine* paintEngine() const override;

    bool m_bNativePaint = true;               // the play library draws the surface
    QWJwinFactory* m_pPlayHandle = nullptr;  // the play shown here
    unsigned long long m_nPlayPort = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
    // Qt makes a new native window when the top-level window's flags change
    // or the surface changes top-level window (full screen): the play then
    // draws into the new one.
    bool event(QEvent* event) override;
};

#endif
