#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include <functional>

class QFileDialog;
class QObject;
class QWidget;

// What a file dialog asks the user for.
struct FileChooserRequest {
    enum class Mode { openFile, openFiles, saveFile };

    Mode mode = Mode::openFile;
    QString title;
    QString filterName;    // "PDFs and images"
    // Glob patterns of the accepted files, "*.pdf"; their upper-case forms are offered too, as
    // names match case-sensitively here.
    QStringList patterns;
    // The preference holding the folder of the last file chosen; the dialog starts there while
    // that folder exists, else in the user's home.
    QString folderKey;
    QString suggestedName;  // saveFile: the name proposed
    QString defaultSuffix;  // saveFile: added by Qt's dialog to a name typed without one
    QString dialogName;     // the object name of Qt's dialog when it stands in
};

// What the user chose: local files, and anything else the desktop handed back (never opened).
struct FileChoice {
    QStringList paths;
    QStringList refused;

    bool isEmpty() const { return paths.isEmpty() && refused.isEmpty(); }
};

// The desktop's own file dialog: the XDG file chooser portal on the session bus, or Qt's widget
// dialog when no portal takes the call. Every file dialog of the app goes through here, so they
// all start in the same place, list the same way and treat the desktop's answer alike.
namespace FileChooser {

using Done = std::function<void(const FileChoice& choice)>;

// Shows the dialog for `parent`'s window without blocking (Qt's dialog is a child of `parent`). `done` runs once on the main thread,
// with an empty choice when the user cancelled, unless `context` is gone by then. The folder of
// the first file chosen is remembered under the request's folder key. A dialog is `parent`'s
// dialog of the request's name: while Qt's is up, a new call raises it (and `done` never runs);
// otherwise a new call replaces a request the desktop has not answered yet, whose `done` then
// never runs, so a desktop that takes a request and never answers leaves no button dead.
void choose(QWidget* parent, const FileChooserRequest& request, QObject* context, Done done);

// Whether `parent`'s dialog named `dialogName` waits for an answer (of the desktop, or of Qt's
// dialog that is up).
bool isWaiting(const QWidget* parent, const QString& dialogName);

// Where a dialog of `folderKey` starts.
QString startFolder(const QString& folderKey);

// The portal's answer ("uris") as local paths; only file:// URIs of this machine are files. A
// file whose name is no UTF-8 (which a path of the program cannot hold) is handed over as a
// link to it in a private folder; such a name of no existing file is refused.
FileChoice choiceFromUris(const QStringList& uris);

// How the portal names `parent`'s window: "x11:<hex XID>" on X11, else nothing.
QString parentWindowHandle(const QWidget* parent);

// Qt's dialog named `dialogName` that `choose` showed for `parent`, if one is up.
QFileDialog* shownDialog(const QWidget* parent, const QString& dialogName);

// The bus the portal is asked on: the session bus unless set (tests give a private one).
void setPortalBus(const QDBusConnection& bus);

}  // namespace FileChooser
