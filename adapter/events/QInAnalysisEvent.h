#ifndef QINANALYSISEVENT_H
#define QINANALYSISEVENT_H
#include "QAlaramEvent.h"

// An alarm of the picture-analysis kinds (event 1015); carried as any alarm.
class QWJ_EXPORT QInAnalysisEvent : public QAlaramEvent {
public:
    QInAnalysisEvent(int type, uint16_t alarm_type, const void* data, unsigned length, void* context);
    ~QInAnalysisEvent() override;
};

#endif
