#ifndef SLIDER_H
#define SLIDER_H
#include <QSlider>

// A slider that jumps to the clicked place and follows the pointer while the
// left button is held, and reports when the user presses and releases it.
// The position is taken along the whole widget width, so it serves
// horizontal sliders.
class Slider : public QSlider {
    Q_OBJECT
public:
    explicit Slider(QWidget* parent = nullptr, Qt::Orientation orientation = Qt::Horizontal);

    // Installed on the slider itself; always lets the ordinary handling run.
    bool eventFilter(QObject* object, QEvent* event) override;
    // The left button went down on the slider and is still down.
    bool isPressed() const { return m_bPressed; }

signals:
    void mySliderPressed();
    void mySliderReleased();

private:
    int ValueAt(int x) const;

    bool m_bPressed = false;  // the left button went down on the slider and is still down
};

#endif
