/*
 * Holds an open panel's mode, owner and extension list, and runs it through a replaceable function
 * pointer. By default that is a modal QFileDialog returning the chosen paths, or an empty list.
 */
#include "OpenPanel.h"

#include <QDialog>
#include <QFileDialog>

#include "WJAppSettings.h"

// run() calls through this pointer, so assigning it replaces the dialog for every panel.
OpenPanel::Runner OpenPanel::s_run = &OpenPanel::RunFileDialog;

OpenPanel::OpenPanel(Mode mode, QWidget* parent) : m_mode(mode), m_parent(parent)
{
    if (mode == Files)
        m_types = EditionTypes();
}

// The first edition flag set wins, checked in this order; with none set the default list is used.
QStringList OpenPanel::EditionTypes()
{
    const WJAppSettings* settings = WJAppSettings::instance();
    if (settings->m_bTIVAN)
        return {"tf", "wf", "264", "avi", "265", "mp4"};
    if (settings->m_bYAK)
        return {"Qyak", "264", "avi", "265", "mp4"};
    if (settings->m_bHALDRUMIN)
        return {"264", "avi", "265", "mp4"};
    if (settings->m_bPLONKATER)
        return {"PKF", "264", "avi", "mp4", "265", "wf"};
    return {"wf", "264", "avi", "265", "mp4"};
}

QString OpenPanel::nameFilter() const
{
    if (m_types.isEmpty())
        return QString();
    QStringList patterns;
    for (const QString& type : m_types)
        patterns << "*." + type;
    // E.g. types {"264", "mp4"} give "Video files (*.264 *.mp4)".
    return "Video files (" + patterns.join(' ') + ")";
}

QStringList OpenPanel::run() const { return s_run(*this); }

QStringList OpenPanel::RunFileDialog(const OpenPanel& panel)
{
    // A child dialog of the asking window: transient for it, so that it lies
    // above it (an ownerless one goes under a window kept on top).
    QFileDialog dialog(panel.parent() ? panel.parent()->window() : nullptr);
    if (panel.mode() == Folder) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
    } else {
        dialog.setFileMode(QFileDialog::ExistingFiles);
        dialog.setNameFilter(panel.nameFilter());
    }
    // A cancelled or closed dialog gives an empty list, which callers read as cancelled.
    if (dialog.exec() != QDialog::Accepted)
        return QStringList();
    return dialog.selectedFiles();
}
