#ifndef RECORDPLAYLIST_H
#define RECORDPLAYLIST_H
#include <QScrollArea>

class RecordFileItems;

// The scroll area of the play list on the left of the main window; its
// widget holds the rows.
class RecordPlayList : public QScrollArea {
    Q_OBJECT
public:
    explicit RecordPlayList(QWidget* parent = nullptr);

    // The scroll area's widget as the rows; null while it is something else.
    RecordFileItems* recordFileItem() const;
};

#endif
