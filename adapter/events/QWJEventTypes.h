#ifndef QWJEVENTTYPES_H
#define QWJEVENTTYPES_H
// Type numbers of the adapter's events, counted from QEvent::User.
#include <QEvent>

#include "QWJExport.h"

enum QWJEventType {
    QWJ_EVENT_CONNECTION = QEvent::User + 0,     // QConnectEvent: session status
    QWJ_EVENT_SEARCH = QEvent::User + 1,         // QDevDataEvent: a found device
    QWJ_EVENT_PREVIEW = QEvent::User + 2,        // QConnectEvent: preview status
    QWJ_EVENT_RECORD_DETAIL = QEvent::User + 3,  // QDevDataEvent, sent synchronously
    QWJ_EVENT_RECORD_DAY = QEvent::User + 4,     // QDevDataEvent, sent synchronously
    QWJ_EVENT_PLAY = QEvent::User + 5,           // QConnectEvent: play message (11 end, 21, 31, 32, 33)
    QWJ_EVENT_ALARM = QEvent::User + 6,          // QAlaramEvent
    QWJ_EVENT_UPGRADE = QEvent::User + 7,        // QFileEvent
    QWJ_EVENT_DOWNLOAD = QEvent::User + 8,       // QFileEvent
    QWJ_EVENT_IMAGE = QEvent::User + 9,          // QRGBImageEvent
    QWJ_EVENT_REMOTE_TEST = QEvent::User + 10,   // QAlaramEvent
    QWJ_EVENT_TALK = QEvent::User + 11,          // QTalkEvent
    QWJ_EVENT_CROSS_DAY = QEvent::User + 12,     // QCrossDayEvent
    QWJ_EVENT_ID_LOGIN = QEvent::User + 13,      // QIDLoginEvent
    QWJ_EVENT_P2P_LOGIN = QEvent::User + 14,     // QP2PLoginEvent
    QWJ_EVENT_ANALYSIS = QEvent::User + 15,      // QInAnalysisEvent
    QWJ_EVENT_PLAYBACK = QEvent::User + 16,      // QPlayEvent: remote playback status
    QWJ_EVENT_QUERY_LOG = QEvent::User + 17,     // QQueryLogEvent
};

#endif
