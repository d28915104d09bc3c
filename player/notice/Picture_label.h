#ifndef PICTURE_LABEL_H
#define PICTURE_LABEL_H
#include <QLabel>

class QMouseEvent;

// A label that reports every mouse press on it with openFileReq(); the press
// is left unaccepted, so it reaches the parent as well.
class Picture_label : public QLabel {
    Q_OBJECT
public:
    explicit Picture_label(QWidget* parent = nullptr);

signals:
    void openFileReq();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

#endif
