#include "platform/FileChooser.h"

#include "platform/DebugLog.h"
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

#include <optional>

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

Q_DECLARE_METATYPE(PortalFileFilter::Rule)
Q_DECLARE_METATYPE(PortalFileFilter::Filter)

namespace FileChooser {

namespace {

const QString chooserInterface = QStringLiteral("org.freedesktop.portal.FileChooser");

std::optional<QDBusConnection>& chosenBus()
{
    static std::optional<QDBusConnection> bus;
    return bus;
}

QDBusConnection portalBus()
{
    return chosenBus() ? *chosenBus() : QDBusConnection::sessionBus();
}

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
    if (!request.patterns.isEmpty()) {
        PortalFileFilter::Filter filter{request.filterName, {}};
        for (const QString& pattern : offeredPatterns(request.patterns))
            filter.rules.append({0, pattern});
        options.insert(QStringLiteral("filters"), QVariant::fromValue(QList<PortalFileFilter::Filter>{filter}));
        options.insert(QStringLiteral("current_filter"), QVariant::fromValue(filter));
    }
    // A file name in bytes, NUL-terminated, as the portal takes paths.
    QByteArray folder = QFile::encodeName(startFolder(request.folderKey));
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
    const QString filter = request.patterns.isEmpty()
                               ? QString()
                               : QStringLiteral("%1 (%2)").arg(request.filterName,
                                                               offeredPatterns(request.patterns).join(QLatin1Char(' ')));
    auto* dialog = new QFileDialog(parent, request.title, startFolder(request.folderKey), filter);
    dialog->setObjectName(request.dialogName);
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
        dialog->setDefaultSuffix(request.defaultSuffix);
        dialog->selectFile(request.suggestedName);
        break;
    }
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, finish](int result) {
        finish(result == QDialog::Accepted ? FileChoice{dialog->selectedFiles(), {}} : FileChoice{});
    });
    dialog->open();
}

}  // namespace

void choose(QWidget* parent, const FileChooserRequest& request, QObject* context, Done done)
{
    const QPointer<QObject> alive(context);
    const bool hasContext = context != nullptr;
    Done finish = [alive, hasContext, folderKey = request.folderKey, done = std::move(done)](const FileChoice& choice) {
        if (!choice.paths.isEmpty() && !folderKey.isEmpty())
            Preferences::shared().setValue(folderKey, QFileInfo(choice.paths.first()).absolutePath());
        if ((alive || !hasContext) && done)
            done(choice);
    };
    QDBusConnection bus = portalBus();
    if (!bus.isConnected()) {
        showQtDialog(parent, request, finish);
        return;
    }
    const bool saving = request.mode == FileChooserRequest::Mode::saveFile;
    const QPointer<QWidget> owner(parent);
    PortalRequest::call(bus, chooserInterface, saving ? QStringLiteral("SaveFile") : QStringLiteral("OpenFile"),
                        {parentWindowHandle(parent), request.title}, portalOptions(request), context,
                        [owner, request, finish](Portal::Outcome outcome, const QVariantMap& results) {
                            switch (outcome) {
                            case Portal::Outcome::success:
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
                                finish({});
                                break;
                            }
                        });
}

QString startFolder(const QString& folderKey)
{
    const QString last = folderKey.isEmpty() ? QString() : Preferences::shared().stringValue(folderKey);
    return !last.isEmpty() && QFileInfo(last).isDir() ? last : QDir::homePath();
}

FileChoice choiceFromUris(const QStringList& uris)
{
    FileChoice choice;
    for (const QString& uri : uris) {
        const QUrl url(uri, QUrl::StrictMode);
        const bool local = url.isValid() && url.scheme() == QLatin1String("file")
                           && (url.host().isEmpty() || url.host() == QLatin1String("localhost")) && !url.hasQuery()
                           && !url.hasFragment();
        const QString path = local ? url.path(QUrl::FullyDecoded) : QString();
        if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
            choice.refused.append(uri);
        else
            choice.paths.append(QDir::cleanPath(path));
    }
    return choice;
}

QString parentWindowHandle(const QWidget* parent)
{
    if (!parent || QGuiApplication::platformName() != QLatin1String("xcb"))
        return {};
    const WId id = parent->window()->internalWinId();
    return id ? QStringLiteral("x11:") + QString::number(id, 16) : QString();
}

QFileDialog* shownDialog(const QWidget* parent, const QString& dialogName)
{
    if (!parent)
        return nullptr;
    for (QFileDialog* dialog : parent->findChildren<QFileDialog*>(dialogName, Qt::FindDirectChildrenOnly))
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

void setPortalBus(const QDBusConnection& bus)
{
    chosenBus() = bus;
}

}  // namespace FileChooser
