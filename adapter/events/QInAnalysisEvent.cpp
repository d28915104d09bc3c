/*
 * Builds a picture-analysis alarm, copying its report exactly as an alarm event does.
 */
#include "QInAnalysisEvent.h"

QInAnalysisEvent::QInAnalysisEvent(int type, uint16_t kind, const void* bytes, unsigned count, void* user_context)
    : QAlaramEvent(type, kind, bytes, count, user_context)
{
}

QInAnalysisEvent::~QInAnalysisEvent() = default;
