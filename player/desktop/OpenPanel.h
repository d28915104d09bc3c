#ifndef OPENPANEL_H
#define OPENPANEL_H
#include <QString>
#include <QStringList>

// The desktop's modal open panel: several existing files of the given types,
// or one folder. The panel itself is replaceable (tests).
class OpenPanel {
public:
    enum Mode { Files, Folder };

    // A files panel offers the edition's types.
    explicit OpenPanel(Mode mode);

    Mode mode() const { return m_mode; }
    // Extensions without the dot, in the order offered; empty for a folder.
    const QStringList& types() const { return m_types; }
    // The panel's name filter: "Video files (*.wf *.264 ...)"; empty for a
    // folder.
    QString nameFilter() const;

    // Runs the panel; the chosen paths in the panel's order, or an empty list
    // when the user cancelled.
    QStringList run() const;

    // The types of the customer edition's files panel.
    static QStringList EditionTypes();

    using Runner = QStringList (*)(const OpenPanel& panel);
    static Runner s_run;
    // The real panel: the desktop's file dialog through Qt.
    static QStringList RunFileDialog(const OpenPanel& panel);

private:
    Mode m_mode;
    QStringList m_types;
};

#endif
