#ifndef QWJEVENTS_H
#define QWJEVENTS_H
// Every event class of the adapter.
#include "QAlaramEvent.h"
#include "QConnectEvent.h"
#include "QCrossDayEvent.h"
#include "QDevDataEvent.h"
#include "QFileEvent.h"
#include "QIDLoginEvent.h"
#include "QInAnalysisEvent.h"
#include "QP2PLoginEvent.h"
#include "QPlayEvent.h"
#include "QQueryLogEvent.h"
#include "QRGBImageEvent.h"
#include "QTalkEvent.h"

#endif
