/*
 * Builds the main window's open request, of type kType, carrying the choice between files and a
 * folder.
 */
#include "QOpenDirEvent.h"

QOpenDirEvent::QOpenDirEvent(bool openFiles) : QEvent(kType), m_bOpenFiles(openFiles) {}

QOpenDirEvent::~QOpenDirEvent() = default;
