/*
 * Asks the user for files to open or a place to save, through the desktop's portal where there is
 * one and through Qt's own dialog otherwise. choose() takes a turn number for the dialog, sends
 * the request and returns without waiting for the answer. Both roads end in the same finish
 * callback, which drops outdated answers, remembers the folder and hands the choice on. The turn
 * table and the chosen bus are process-wide and have no lock, so calls belong on the GUI thread.
 */
#include "platform/FileChooser.h"

#include "platform/DebugLog.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "platform/portal/PortalRequest.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <optional>
#include <vector>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace PortalFileFilter {

// One rule of a portal filter: 0 a glob pattern, 1 a MIME type.
struct Rule {
    uint kind = 0;
    QString pattern;
};

// A named filter, serialised as (sa(us)).
struct Filter {
    QString name;
    QList<Rule> rules;
};

QDBusArgument& operator<<(QDBusArgument& argument, const Rule& rule)
{
    // The structure brackets make this one (us) value; without them the two fields would go out
    // loose and the signature would not match. The reader below must take the fields in the same
    // order.
    argument.beginStructure();
    argument << rule.kind << rule.pattern;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Rule& rule)
{
    argument.beginStructure();
    argument >> rule.kind >> rule.pattern;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const Filter& filter)
{
    argument.beginStructure();
    // Writing the list calls the Rule operator above for each entry, which yields the inner a(us).
    argument << filter.name << filter.rules;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Filter& filter)
{
    argument.beginStructure();
    argument >> filter.name >> filter.rules;
    argument.endStructure();
    return argument;
}

}  // namespace PortalFileFilter

// QVariant::fromValue needs these declarations, and they have to stand outside any namespace.
Q_DECLARE_METATYPE(PortalFileFilter::Rule)
Q_DECLARE_METATYPE(PortalFileFilter::Filter)

namespace FileChooser {

namespace {

const QString chooserInterface = QStringLiteral("org.freedesktop.portal.FileChooser");

// Unset means the session bus. The optional is a function-local static, so no bus connection is
// touched before the first use.
std::optional<QDBusConnection>& chosenBus()
{
    static std::optional<QDBusConnection> bus;
    return bus;
}

QDBusConnection portalBus()
{
    return chosenBus() ? *chosenBus() : QDBusConnection::sessionBus();
}

// QtDBus can only marshal custom types it has registered, the lists included. The static's
// initialiser does this once, however often options are built.
void registerFilterTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalFileFilter::Rule>();
        qDBusRegisterMetaType<QList<PortalFileFilter::Rule>>();
        qDBusRegisterMetaType<PortalFileFilter::Filter>();
        qDBusRegisterMetaType<QList<PortalFileFilter::Filter>>();
        return true;
    }();
    Q_UNUSED(registered);
}

// The request's patterns and, after them, their upper-case forms: "*.pdf" also finds "SCAN.PDF".
QStringList offeredPatterns(const QStringList& patterns)
{
    // For example, "*.pdf" and "*.PNG" give "*.pdf", "*.PNG", "*.PDF": the second is its own
    // upper-case form and is not added twice.
    QStringList offered = patterns;
    for (const QString& pattern : patterns) {
        const QString upper = pattern.toUpper();
        if (!offered.contains(upper))
            offered.append(upper);
    }
    return offered;
}

QVariantMap portalOptions(const FileChooserRequest& request)
{
    registerFilterTypes();
    QVariantMap options;
    options.insert(QStringLiteral("modal"), true);
    // Without patterns no filter is sent at all, rather than one with an empty rule list.
    if (!request.patterns.isEmpty()) {
        PortalFileFilter::Filter filter{request.filterName, {}};
        for (const QString& pattern : offeredPatterns(request.patterns))
            filter.rules.append({0, pattern});
        options.insert(QStringLiteral("filters"), QVariant::fromValue(QList<PortalFileFilter::Filter>{filter}));
        // The same value as the one in the list, so that the preselected filter is one of those
        // offered.
        options.insert(QStringLiteral("current_filter"), QVariant::fromValue(filter));
    }
    // A file name in bytes, NUL-terminated, as the portal takes paths.
    QByteArray folder = QFile::encodeName(startFolder(request.folderKey));
    // QByteArray does not count its own terminator in size(), so the NUL has to be appended to be
    // sent as part of the array.
    folder.append('\0');
    options.insert(QStringLiteral("current_folder"), folder);
    if (request.mode == FileChooserRequest::Mode::saveFile)
        options.insert(QStringLiteral("current_name"), request.suggestedName);
    else
        options.insert(QStringLiteral("multiple"), request.mode == FileChooserRequest::Mode::openFiles);
    return options;
}

void showQtDialog(QWidget* parent, const FileChooserRequest& request, const Done& finish)
{
    // Qt's filter syntax: the name "Images" with the pattern "*.png" becomes "Images (*.png
    // *.PNG)".
    const QString filter = request.patterns.isEmpty()
                               ? QString()
                               : QStringLiteral("%1 (%2)").arg(request.filterName,
                                                               offeredPatterns(request.patterns).join(QLatin1Char(' ')));
    auto* dialog = new QFileDialog(parent, request.title, startFolder(request.folderKey), filter);
    dialog->setObjectName(request.dialogName);
    // The dialog frees itself after closing, so nobody keeps this pointer; shownDialog() finds it
    // again by its object name.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    switch (request.mode) {
    case FileChooserRequest::Mode::openFile:
    case FileChooserRequest::Mode::openFiles:
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(request.mode == FileChooserRequest::Mode::openFiles ? QFileDialog::ExistingFiles
                                                                                 : QFileDialog::ExistingFile);
        // Opening offers no new folders.
        dialog->setOption(QFileDialog::ReadOnly, true);
        break;
    case FileChooserRequest::Mode::saveFile:
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        // Added by Qt to a typed name that has no suffix: "report" with the suffix "txt" becomes
        // "report.txt".
        dialog->setDefaultSuffix(request.defaultSuffix);
        dialog->selectFile(request.suggestedName);
        break;
    }
    // Rejecting the dialog also calls finish, with an empty choice, so the turn ends either way.
    // The dialog is the connection's context, so the lambda cannot run once it is gone.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, finish](int result) {
        finish(result == QDialog::Accepted ? FileChoice{dialog->selectedFiles(), {}} : FileChoice{});
    });
    // Returns at once, with the dialog modal to its parent window; the answer comes through
    // finished.
    dialog->open();
}

const QString linkFolderPrefix = QStringLiteral("/chosen-");

// Recognises folders made by linkToUnnamedFile() purely by their path prefix, so both must build
// it from the same parent and linkFolderPrefix.
bool isLinkFolder(const QString& folder)
{
    const QString parent = Paths::temporaryFilesDir();
    return !parent.isEmpty() && folder.startsWith(parent + linkFolderPrefix);
}

// A path for the file whose name is `name` but that a text path cannot name (its name is no
// UTF-8, as the program's paths are): a link to it in a private folder of its own, named like it
// as far as the name can be shown. Empty when `name` is no regular file or no link can be made.
QString linkToUnnamedFile(const QByteArray& name)
{
    struct stat st {};
    // stat takes the raw bytes and follows links. The file must already exist, so a name still to
    // be created gets no link.
    if (::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    const QString parent = Paths::temporaryFilesDir();
    if (parent.isEmpty())
        return {};
    // mkdtemp overwrites the six X's in this buffer with the name it picked and creates the folder
    // for this user only. The fresh folder also means that two files with the same shown name
    // cannot collide.
    QByteArray folder = QFile::encodeName(parent + linkFolderPrefix) + "XXXXXX";
    if (!::mkdtemp(folder.data()))
        return {};
    // Only the part after the last slash, with undecodable bytes replaced; this is for display,
    // since the link's target below keeps the original bytes.
    const QString shown = QFile::decodeName(name.mid(name.lastIndexOf('/') + 1));
    const QString link = QFile::decodeName(folder) + QLatin1Char('/') + (shown.isEmpty() ? QStringLiteral("file") : shown);
    if (::symlink(name.constData(), QFile::encodeName(link).constData()) != 0) {
        debugLog(QStringLiteral("FileChooser: no link to a file named in another encoding: ") + QString::fromLocal8Bit(::strerror(errno)));
        return {};
    }
    return link;
}

// The newest request of each dialog (a dialog name of one parent window). A desktop may take a
// request and never answer it; a newer request of the same dialog replaces it then, and an
// answer that comes for a replaced one after all is dropped.
class Turns {
public:
    quint64 take(const QWidget* parent, const QString& dialogName)
    {
        // Counting starts at 1, which leaves 0 free to mark an entry whose turn has ended.
        const quint64 turn = ++last_;
        // Entries of destroyed windows go first: a new widget may get the same address and would
        // otherwise match an old entry's key.
        std::erase_if(turns_, [&](const Turn& t) { return t.hadParent && !t.parent; });
        for (Turn& t : turns_) {
            if (t.key == parent && t.dialogName == dialogName) {
                // Overwriting the number is what outdates the earlier request. If turn 3 is
                // waiting and turn 4 is taken, isCurrent() with 3 is false from here on.
                t.turn = turn;
                return turn;
            }
        }
        turns_.push_back({parent, QPointer<const QWidget>(parent), parent != nullptr, dialogName, turn});
        return turn;
    }
    bool isCurrent(const QWidget* parent, const QString& dialogName, quint64 turn) const
    {
        // An ended entry holds 0, so asking about turn 0 must not match it.
        return turn != 0 && std::any_of(turns_.begin(), turns_.end(), [&](const Turn& t) {
            return t.key == parent && t.dialogName == dialogName && t.turn == turn;
        });
    }
    bool isWaiting(const QWidget* parent, const QString& dialogName) const
    {
        return std::any_of(turns_.begin(), turns_.end(), [&](const Turn& t) {
            return t.key == parent && t.dialogName == dialogName && t.turn != 0;
        });
    }
    // The turn's answer came: the dialog waits for nothing now.
    void end(const QWidget* parent, const QString& dialogName, quint64 turn)
    {
        for (Turn& t : turns_) {
            // The turn is compared too, so a late end for a replaced request leaves the newer one
            // waiting.
            if (t.key == parent && t.dialogName == dialogName && t.turn == turn)
                t.turn = 0;
        }
    }

private:
    struct Turn {
        // Used only for comparison and never dereferenced, as the widget may be gone.
        const QWidget* key;
        QPointer<const QWidget> parent;
        // Tells a request made without a parent from one whose parent was destroyed; the QPointer
        // is null in both cases.
        bool hadParent;
        QString dialogName;
        quint64 turn;
    };
    std::vector<Turn> turns_;
    quint64 last_ = 0;
};

Turns& turns()
{
    static Turns shared;
    return shared;
}

}  // namespace

// Returns before the user has answered, and `done` may never be called: not when a dialog is
// already shown, when a newer request replaces this one, or when `context` is destroyed first.
void choose(QWidget* parent, const FileChooserRequest& request, QObject* context, Done done)
{
    // Qt's dialog of this name is up (and modal): it stays the one dialog.
    if (QFileDialog* shown = shownDialog(parent, request.dialogName)) {
        shown->raise();
        shown->activateWindow();
        return;
    }
    const quint64 turn = turns().take(parent, request.dialogName);
    const QPointer<QObject> alive(context);
    // A null context means that `done` is not bound to any object; without this flag that would
    // look like a destroyed one.
    const bool hasContext = context != nullptr;
    const auto isCurrent = [parent, dialogName = request.dialogName, turn] {
        return turns().isCurrent(parent, dialogName, turn);
    };
    Done finish = [alive, hasContext, isCurrent, parent, dialogName = request.dialogName, turn, folderKey = request.folderKey,
                   done = std::move(done)](const FileChoice& choice) {
        if (!isCurrent())
            return;
        // Ended before `done` runs, so that isWaiting() is already false inside it and `done` can
        // start the same dialog again. A second call of finish for this turn stops at the check
        // above.
        turns().end(parent, dialogName, turn);
        // The first path stands for the whole choice: "/a/b/c.pdf" remembers "/a/b". This happens
        // even when the context is gone, since the user did choose there.
        const QString folder = choice.paths.isEmpty() ? QString() : QFileInfo(choice.paths.first()).absolutePath();
        // A link made for a name no path can hold sits in a folder of its own: not remembered.
        if (!folder.isEmpty() && !folderKey.isEmpty() && !isLinkFolder(folder))
            Preferences::shared().setValue(folderKey, folder);
        if ((alive || !hasContext) && done)
            done(choice);
    };
    QDBusConnection bus = portalBus();
    if (!bus.isConnected()) {
        showQtDialog(parent, request, finish);
        return;
    }
    const bool saving = request.mode == FileChooserRequest::Mode::saveFile;
    // The answer may come after the window was closed, so the callback holds a guarded pointer
    // instead of `parent`.
    const QPointer<QWidget> owner(parent);
    PortalRequest::call(bus, chooserInterface, saving ? QStringLiteral("SaveFile") : QStringLiteral("OpenFile"),
                        {parentWindowHandle(parent), request.title}, portalOptions(request), context,
                        [owner, request, finish, isCurrent](Portal::Outcome outcome, const QVariantMap& results) {
                            // finish checks this as well, but the unavailable case opens a dialog
                            // before finish is reached, and an outdated request must not do that.
                            if (!isCurrent())
                                return;  // a newer request of this dialog took its place
                            switch (outcome) {
                            case Portal::Outcome::success:
                                // Success can still carry no usable path: URIs that cannot be
                                // turned into one arrive in `refused`.
                                finish(choiceFromUris(
                                    qdbus_cast<QStringList>(Portal::plainValue(results.value(QStringLiteral("uris"))))));
                                break;
                            case Portal::Outcome::unavailable:
                                // No desktop dialog to ask: Qt's own stands in, unless the window is gone.
                                debugLog(QStringLiteral("FileChooser: no file chooser portal, Qt's dialog instead"));
                                if (owner)
                                    showQtDialog(owner, request, finish);
                                break;
                            case Portal::Outcome::cancelled:
                            case Portal::Outcome::failed:
                                // The empty choice ends the turn. The caller sees a failure and a
                                // cancel alike, as no paths and nothing refused.
                                finish({});
                                break;
                            }
                        });
}

bool isWaiting(const QWidget* parent, const QString& dialogName)
{
    // Also true while Qt's dialog stands in for the portal, because the turn only ends in finish.
    return turns().isWaiting(parent, dialogName);
}

QString startFolder(const QString& folderKey)
{
    const QString last = folderKey.isEmpty() ? QString() : Preferences::shared().stringValue(folderKey);
    // A remembered folder that was deleted or unmounted since falls back to the home folder.
    return !last.isEmpty() && QFileInfo(last).isDir() ? last : QDir::homePath();
}

// Each URI ends up either as a path or, unchanged, in `refused`, in the order given.
// "/My%20File.pdf" in a local file URI becomes "/My File.pdf"; another scheme, a foreign host, a
// query or a fragment is refused.
FileChoice choiceFromUris(const QStringList& uris)
{
    FileChoice choice;
    for (const QString& uri : uris) {
        const QUrl url(uri, QUrl::StrictMode);
        const bool local = url.isValid() && url.scheme() == QLatin1String("file")
                           && (url.host().isEmpty() || url.host() == QLatin1String("localhost")) && !url.hasQuery()
                           && !url.hasFragment();
        // The escapes stand for the name's bytes as the file system holds them, in whatever
        // encoding the name was made.
        const QByteArray name = local ? QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()) : QByteArray();
        // A name is used directly only if decoding and encoding it again gives the same bytes.
        // Under UTF-8 the single byte E9 decodes to a replacement character, which encodes to
        // three other bytes, so that file gets a link. A NUL is refused first, since it would cut
        // the name short in the C calls.
        QString path;
        if (name.startsWith('/') && !name.contains('\0'))
            path = QFile::encodeName(QFile::decodeName(name)) == name ? QDir::cleanPath(QFile::decodeName(name))
                                                                      : linkToUnnamedFile(name);
        if (path.isEmpty())
            choice.refused.append(uri);
        else
            choice.paths.append(path);
    }
    return choice;
}

QString parentWindowHandle(const QWidget* parent)
{
    if (!parent || QGuiApplication::platformName() != QLatin1String("xcb"))
        return {};
    // internalWinId() gives 0 for a window that has no native one yet, whereas winId() would
    // create it. The id is written in hex without a prefix: 255 becomes "x11:ff". An empty handle
    // means no parent is named.
    const WId id = parent->window()->internalWinId();
    return id ? QStringLiteral("x11:") + QString::number(id, 16) : QString();
}

// Searches direct children only, because showQtDialog() makes the dialog a child of `parent`
// itself. A closed dialog can linger until its deferred deletion, hence the visibility test.
QFileDialog* shownDialog(const QWidget* parent, const QString& dialogName)
{
    if (!parent)
        return nullptr;
    for (QFileDialog* dialog : parent->findChildren<QFileDialog*>(dialogName, Qt::FindDirectChildrenOnly))
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

// Takes effect for later choose() calls; a request already sent stays on the bus it was sent on.
void setPortalBus(const QDBusConnection& bus)
{
    chosenBus() = bus;
}

}  // namespace FileChooser
