// The program's start-up with a signed-in account and a recogniser that answers with a fixed,
// fenced text, for end-to-end tests of the snip road on a private X server. It prints what the
// application state does, one event per line:
//   ready | view <n> | loading <0|1> | result <text> | error <n> | files <name>\t<path>\t<size>
//   | page <content height of a result page, once it has typeset>
// Requests to the web API carry the ID token of a fake signed-in user. With "--slow-chat <ms>" the
// chat screen takes that long to come up, as on a loaded machine; "--first-popover-ms <ms>" waits
// that long before the first popover instead of opening it at once.
// It answers questions about the screen on stdin, one per line, so a test can find what to
// click: "where <name>[/<child name>]" -> "at <name> <x> <y>" (global centre of the visible
// widget of that object or accessible name) and "text <name>" -> "text <name> <shown text>"; "none <name>"
// when nothing visible has that name. "reach <name>" answers as "where" once a click there gets to
// the widget (nothing on its way lets clicks through), "typing <name>" once its window is active
// and holds the keyboard focus: the moments a test's pointer or keys may come.
#include "DesktopAppearance.h"
#include "FakeAuthClient.h"
#include "app/AccountService.h"
#include "app/AppViewModel.h"
#include "app/SnipRecognizer.h"
#include "shell/AppDelegate.h"
#include "shell/CaptureSetup.h"
#include "kit/ElidedLabel.h"
#include "platform/UnixSignals.h"
#include "rendering/LatexRendererView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTextEdit>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

class SignedInAccount : public AccountService {
public:
    bool isLoggedIn() const override { return true; }
    void observeLoggedIn(QObject*, std::function<void(bool)>) override {}
    void fetchUserData(DataCallback completion) override { completion(QVariantMap(), std::nullopt); }
    void signIn(const QString&, ResultCallback completion) override { completion(std::nullopt); }
    void signOut() override {}
    void fetchUsageStatus(DataCallback completion) override { completion(QVariantMap(), std::nullopt); }
    void updateAppVersion() override {}
};

void say(const QString& line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// The first visible widget named by `path` ("name" or "parent/child").
QWidget* visibleWidget(const QString& path)
{
    const QStringList names = path.split(QLatin1Char('/'));
    for (QWidget* widget : QApplication::allWidgets()) {
        if ((widget->objectName() != names.first() && widget->accessibleName() != names.first()) || !widget->isVisible())
            continue;
        QWidget* found = widget;
        for (qsizetype i = 1; found && i < names.size(); ++i)
            found = found->findChild<QWidget*>(names[i]);
        if (found && found->isVisible())
            return found;
    }
    return nullptr;
}

QString shownText(QWidget* widget)
{
    if (auto* edit = qobject_cast<QTextEdit*>(widget))
        return edit->toPlainText();
    if (auto* edit = qobject_cast<QPlainTextEdit*>(widget))
        return edit->toPlainText();
    if (auto* elided = qobject_cast<ElidedLabel*>(widget))
        return elided->fullText();  // the label itself may show it shortened
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->isEnabled() ? QStringLiteral("enabled") : QStringLiteral("disabled");
    // A container (such as a chat message) shows the texts of its text views.
    QStringList texts;
    for (QTextEdit* edit : widget->findChildren<QTextEdit*>())
        if (edit->isVisible())
            texts.append(edit->toPlainText());
    return texts.join(QLatin1Char('\n'));
}

bool takesClicks(const QWidget* widget)
{
    for (; widget; widget = widget->parentWidget())
        if (widget->testAttribute(Qt::WA_TransparentForMouseEvents))
            return false;
    return true;
}

bool takesKeys(const QWidget* widget)
{
    const QWidget* focus = QApplication::focusWidget();
    return widget->isActiveWindow() && focus && (focus == widget || widget->isAncestorOf(focus));
}

void answer(const QString& question)
{
    const QString verb = question.section(QLatin1Char(' '), 0, 0);
    const QString path = question.section(QLatin1Char(' '), 1);
    QWidget* widget = visibleWidget(path);
    if (!widget || (verb == QLatin1String("reach") && !takesClicks(widget))
        || (verb == QLatin1String("typing") && !takesKeys(widget))) {
        say(QStringLiteral("none ") + path);
    } else if (verb == QLatin1String("where") || verb == QLatin1String("reach") || verb == QLatin1String("typing")) {
        const QPoint centre = widget->mapToGlobal(widget->rect().center());
        say(QStringLiteral("at %1 %2 %3").arg(path).arg(centre.x()).arg(centre.y()));
    } else if (verb == QLatin1String("text")) {
        say(QStringLiteral("text %1 %2").arg(path, shownText(widget).replace(QLatin1Char('\n'), QStringLiteral("\\n"))));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Orbiquell"));
    app.setQuitOnLastWindowClosed(false);
    UnixSignals::installQuitHandler();
    if (app.arguments().contains(QStringLiteral("--dark")))
        QApplication::setPalette(desktopPalette(true));  // a dark desktop

    // Answers from another thread, as the cloud client does.
    const RecognizeSnip recognizer = [](const QByteArray&, RecognitionCompletion completion) {
        QThread* thread = QThread::create([completion] {
            completion(QStringLiteral("  ```latex\n\\frac{a}{b}\n```\n"), std::nullopt);
        });
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->start();
    };
    SnipRecognizers::shared().local = recognizer;
    SnipRecognizers::shared().cloud = recognizer;

    // The signed-in user's ID token for the web API.
    FakeAuthClient::install();
    SignedInAccount account;
    AppDelegate::Services services;
    services.account = &account;
    CaptureSetup::addHotKeyServices(services);
    // The first popover opens at once, so that the tests' snips never race with it.
    AppDelegate::Intervals intervals;
    intervals.popoverDelayMs = 0;
    // "--first-popover-ms <ms>": the program's own wait, for tests of what happens meanwhile.
    const qsizetype firstPopover = app.arguments().indexOf(QStringLiteral("--first-popover-ms"));
    if (firstPopover > 0 && firstPopover + 1 < app.arguments().size())
        intervals.popoverDelayMs = app.arguments().at(firstPopover + 1).toInt();
    AppDelegate delegate(std::move(services), intervals);
    delegate.applicationDidFinishLaunching();
    AppViewModel* model = delegate.appViewModel();
    CaptureSetup::installOverlay(*model);

    QObject::connect(model, &AppViewModel::currentViewChanged, [](ViewType v) { say(QStringLiteral("view %1").arg(int(v))); });
    const qsizetype slowChat = app.arguments().indexOf(QStringLiteral("--slow-chat"));
    if (slowChat > 0 && slowChat + 1 < app.arguments().size()) {
        const int busyMs = app.arguments().at(slowChat + 1).toInt();
        QObject::connect(model, &AppViewModel::currentViewChanged, [busyMs](ViewType v) {
            if (v != ViewType::chat)
                return;
            // In the next turn of the event loop the main thread is held, as by the screen's
            // later work on a loaded machine: nothing else runs meanwhile.
            QTimer::singleShot(0, [busyMs] {
                QElapsedTimer busy;
                busy.start();
                while (busy.elapsed() < busyMs) {
                }
            });
        });
    }
    QObject::connect(model, &AppViewModel::isLoadingChanged, [](bool l) { say(QStringLiteral("loading %1").arg(int(l))); });
    QObject::connect(model, &AppViewModel::latexContentChanged,
                     [model] { say(QStringLiteral("result ") + model->latexContentText()); });
    QObject::connect(model, &AppViewModel::ocrErrorChanged, [model] {
        if (model->ocrError())
            say(QStringLiteral("error %1").arg(int(*model->ocrError())));
    });
    QObject::connect(model, &AppViewModel::selectedFilesChanged, [model] {
        for (const SelectedFile& f : model->selectedFiles())
            say(QStringLiteral("files %1\t%2\t%3").arg(f.name, f.path).arg(f.size));
    });
    // Result pages come and go with the popover's screens.
    QTimer pages;
    QObject::connect(&pages, &QTimer::timeout, [] {
        for (QWidget* widget : QApplication::allWidgets())
            if (auto* view = qobject_cast<LatexRendererView*>(widget); view && !view->property("reported").isValid()) {
                view->setProperty("reported", true);
                QObject::connect(view, &LatexRendererView::contentHeightChanged,
                                 [](int height) { say(QStringLiteral("page %1").arg(height)); });
            }
    });
    pages.start(100);
    QSocketNotifier questions(0, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&questions, &QSocketNotifier::activated, [&pending, &questions] {
        char buffer[4096];
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) {
            questions.setEnabled(false);
            return;
        }
        pending.append(buffer, n);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            answer(QString::fromUtf8(pending.left(end)).trimmed());
            pending.remove(0, end + 1);
        }
    });
    QTimer::singleShot(0, [] { say(QStringLiteral("ready")); });
    return app.exec();
}
