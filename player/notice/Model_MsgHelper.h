#ifndef MODEL_MSGHELPER_H
#define MODEL_MSGHELPER_H
#include <QObject>
#include <QString>

// The message sink: turns a text or a file path into a notice at the bottom
// right of the screen (Widget_Popup). One sink exists; the one constructed
// last is the current one, which Msg() returns, until it is destroyed.
class Model_MsgHelper : public QObject {
    Q_OBJECT
public:
    explicit Model_MsgHelper(QObject* parent = nullptr);
    ~Model_MsgHelper() override;

    // The sink that Msg() returns; null when there is none.
    static Model_MsgHelper* current();
    static void setCurrent(Model_MsgHelper* sink);

    // A plain notice (kind 0).
    Model_MsgHelper& operator<<(const QString& text);

    // One notice of the kind: 0 plain text, 1 a snapshot saved, 2 a
    // recording saved, 3 another file. Nothing for an empty text or an
    // unknown kind.
    void Popup(const QString& text, int kind);

private:
    static Model_MsgHelper* s_pCurrent;
};

// The current message sink (null before one is made).
Model_MsgHelper* Msg();

// `Msg() << text`: a plain notice through the sink; with no sink the text
// only goes to the debug log.
Model_MsgHelper* operator<<(Model_MsgHelper* sink, const QString& text);

#endif
