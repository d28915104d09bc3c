/*
 * Gives back the scroll area's widget as the play list's rows, or null when it is another widget.
 */
#include "RecordPlayList.h"

#include "RecordFileItems.h"

RecordPlayList::RecordPlayList(QWidget* parent) : QScrollArea(parent) {}

RecordFileItems* RecordPlayList::recordFileItem() const { return qobject_cast<RecordFileItems*>(widget()); }
