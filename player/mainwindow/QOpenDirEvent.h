#ifndef QOPENDIREVENT_H
#define QOPENDIREVENT_H
#include <QEvent>

// The main window's own open request, posted to itself by the open menu so
// that the desktop's panel runs after the menu has closed: true opens files,
// false a folder.
class QOpenDirEvent : public QEvent {
public:
    static const QEvent::Type kType = static_cast<QEvent::Type>(QEvent::User + 333);  // 1333

    explicit QOpenDirEvent(bool openFiles);
    ~QOpenDirEvent() override;

    bool m_bOpenFiles;
};

#endif
