#ifndef OPENPANEL_H
#define OPENPANEL_H
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

// The desktop's modal open panel: several existing files of the given types,
// or one folder. The panel itself is replaceable (tests).
class OpenPanel {
public:
    enum Mode { Files, Folder };

    // A files panel offers the edition's types. The panel belongs to the
    // window of `parent`: a window manager keeps it above that window (which
    // may stay on top of the others).
    explicit OpenPanel(Mode mode, QWidget* parent = nullptr);

    Mode mode() const { return m_mode; }
    // The widget whose window the panel belongs to; null for none.
    QWidget* parent() const { return m_parent; }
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
    QPointer<QWidget> m_parent;
    QStringList m_types;
};

#endif
