#include "settings/AppDataSection.h"
#include "settings/GuideCards.h"
#include "settings/ModelRow.h"
#include "settings/ModelsSection.h"
#include "settings/OllamaModelRows.h"
#include "settings/SettingsButtons.h"
#include "settings/SettingsView.h"
#include "settings/ShortcutsSection.h"

#include "FakeHttpServer.h"
#include "SettingsTestSupport.h"
#include "TestEnvironment.h"
#include "app/AppViewModel.h"
#include "app/ShortcutManager.h"
#include "kit/ElidedLabel.h"
#include "kit/Palette.h"
#include "kit/ToggleSwitch.h"
#include "platform/GlobalHotKeys.h"
#include "platform/Preferences.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEnterEvent>
#include <QPointer>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

// The settings screen as the user sees it in the popover, judged by the pixels it draws, in the
// light and the dark appearance.

namespace {

class NoHotKeys : public GlobalHotKeys {
public:
    int registerHotKey(quint32, quint16, unsigned) override { return 0; }
    void unregisterHotKey(quint32) override {}
};

void setAppearance(Appearance appearance)
{
    QPalette p = QApplication::palette();
    const bool dark = appearance == Appearance::dark;
    p.setColor(QPalette::Window, dark ? QColor(30, 30, 30) : QColor(245, 245, 245));
    p.setColor(QPalette::WindowText, dark ? Qt::white : Qt::black);
    p.setColor(QPalette::Text, dark ? Qt::white : Qt::black);
    p.setColor(QPalette::PlaceholderText, dark ? QColor(150, 150, 150) : QColor(120, 120, 120));
    p.setColor(QPalette::Base, dark ? QColor(40, 40, 40) : Qt::white);
    p.setColor(QPalette::Button, dark ? QColor(50, 50, 50) : QColor(240, 240, 240));
    p.setColor(QPalette::ButtonText, dark ? Qt::white : Qt::black);
    p.setColor(QPalette::Highlight, QColor(48, 140, 198));
    p.setColor(QPalette::HighlightedText, Qt::white);
    QApplication::setPalette(p);
}

const char* nameOf(Appearance appearance) { return appearance == Appearance::dark ? "dark" : "light"; }

QByteArray ollamaTags()
{
    auto entry = [](const QString& name, qint64 size) {
        return QStringLiteral(R"({"name":"%1","model":"%1","modified_at":"2024-05-01T10:00:00Z","size":%2,)"
                              R"("digest":"d","details":{"parent_model":"","format":"gguf","family":"llama",)"
                              R"("families":["llama"],"parameter_size":"7B","quantization_level":"Q4_0"}})")
            .arg(name)
            .arg(size);
    };
    return (QStringLiteral(R"({"models":[)") + entry(QStringLiteral("llama3.1:8b-instruct-q4_K_M"), 4'920'000'000) +
            ',' + entry(QStringLiteral("hf.co/bartowski/Meta-Llama-3.1-8B-Instruct-GGUF:Q4"), 4'660'000'000) + ',' +
            entry(QStringLiteral("mistral:latest"), 4'100'000'000) + "]}")
        .toUtf8();
}

// The settings screen in a frameless window of the popover's size, with a signed-in profile,
// local OCR on in text mode and an Ollama server holding models with long names.
struct SettingsPopover {
    FakeHttpServer ollama;
    ShortcutManager manager{std::make_unique<NoHotKeys>(), TestEnvironment::home() + QStringLiteral("/shortcuts.json")};
    AppViewModel model{nullptr};
    QWidget window;
    SettingsView* view = nullptr;

    explicit SettingsPopover(Appearance appearance)
    {
        setAppearance(appearance);
        qputenv("ORBIQUELL_OLLAMA_BASE", ollama.baseUrl().toUtf8());
        ollama.route("GET", "/api/tags", FakeResponse::json(ollamaTags()));
        Preferences::shared().setValue(QStringLiteral("useLocalOCR"), true);
        Preferences::shared().setValue(QStringLiteral("useLocalLLM"), true);
        Preferences::shared().setValue(QStringLiteral("localOCRMode"), QStringLiteral("textOnly"));
        model.setUserProfile(QVariantMap{{QStringLiteral("email"), QStringLiteral("u1@example.com")},
                                         {QStringLiteral("plan"), QStringLiteral("Free")}});
        model.setIsLoggedIn(true);
        model.setCurrentView(ViewType::settings);
        window.setWindowFlags(Qt::FramelessWindowHint);
        window.setFixedSize(550, 450);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new SettingsView(&model, Shortcuts::defaults(), std::nullopt, &manager);
        layout->addWidget(view);
        window.move(40, 40);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Both lists of the server's models are in before anything is judged.
        EXPECT_TRUE(QTest::qWaitFor([this] { return appData()->ollamaRows()->models().size() == 3; }, 20000));
        EXPECT_TRUE(QTest::qWaitFor([this] { return models()->chatRow()->picker()->count() == 3; }, 20000));
    }
    ~SettingsPopover()
    {
        Preferences::shared().remove(QStringLiteral("useLocalOCR"));
        Preferences::shared().remove(QStringLiteral("useLocalLLM"));
        Preferences::shared().remove(QStringLiteral("localOCRMode"));
    }

    QScrollArea* scroll() const { return view->findChild<QScrollArea*>(QStringLiteral("settingsScroll")); }
    ShortcutsSection* shortcuts() const { return static_cast<ShortcutsSection*>(view->sections().at(1)); }
    ModelsSection* models() const { return static_cast<ModelsSection*>(view->sections().at(2)); }
    AppDataSection* appData() const { return static_cast<AppDataSection*>(view->sections().at(3)); }

    void scrollTo(QWidget* widget)
    {
        scroll()->ensureWidgetVisible(widget, 0, 40);
        QCoreApplication::processEvents();
    }
    // Scrolls the column so that `widget` starts at the top of the view.
    void scrollToTop(QWidget* widget)
    {
        QCoreApplication::processEvents();
        scroll()->verticalScrollBar()->setValue(widget->mapTo(scroll()->widget(), QPoint(0, 0)).y() - 8);
        QCoreApplication::processEvents();
    }

    // The window as it is drawn: the pixels its paint code puts on the screen. (Taken from the
    // window itself, not read back from the display, which the tests running beside this one
    // share: their windows may lie over it.)
    QImage shot(const char* name, Appearance appearance, QWidget* of = nullptr)
    {
        QWidget* w = of ? of : &window;
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QImage image = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QString folder = qEnvironmentVariable("ORBIQUELL_SAVE_SCREENSHOTS");
        if (!folder.isEmpty()) {
            QDir().mkpath(folder);
            image.save(folder + QStringLiteral("/settings-%1-%2.png").arg(QLatin1String(name), QLatin1String(nameOf(appearance))));
        }
        return image;
    }
};

void hover(QWidget* widget)
{
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(widget, &enter);
}

// The part of `widget` a user sees in the popover: its rectangle in window coordinates cut to
// every ancestor up to the window.
QRect visibleRect(const QWidget* widget)
{
    QRect rect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
    for (const QWidget* p = widget->parentWidget(); p && !p->isWindow(); p = p->parentWidget())
        rect &= QRect(p->mapTo(p->window(), QPoint(0, 0)), p->size());
    return rect;
}

// Every control and text shown in the settings column lies wholly inside the column's visible
// width: nothing runs off to the right where no one can reach it.
void expectNothingOutsideTheColumn(const SettingsPopover& p, const char* state, Appearance appearance)
{
    QWidget* viewport = p.scroll()->viewport();
    QWidget* column = p.scroll()->widget();
    const QRect port(viewport->mapTo(&p.window, QPoint(0, 0)), viewport->size());
    EXPECT_LE(column->width(), viewport->width()) << state << " " << nameOf(appearance) << ": the column is wider than the popover";
    for (QWidget* w : column->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&p.window) || w->width() == 0 || !(qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w)))
            continue;
        const QRect at(w->mapTo(&p.window, QPoint(0, 0)), w->size());
        EXPECT_GE(at.left(), port.left()) << state << " " << nameOf(appearance) << ": " << w->metaObject()->className()
                                          << " '" << w->objectName().toStdString() << "' starts left of the column";
        EXPECT_LE(at.right(), port.right()) << state << " " << nameOf(appearance) << ": " << w->metaObject()->className()
                                            << " '" << w->objectName().toStdString() << "' in '"
                                            << (w->parentWidget() && w->parentWidget()->parentWidget() ? w->parentWidget()->parentWidget()->objectName().toStdString() : "")
                                            << "' ends at " << at.right()
                                            << ", past the column's edge at " << port.right();
    }
}

// Whether the screen shows something of `widget` where it stands: pixels that differ from
// the colour around it (the background at its left).
bool isDrawn(const QImage& shot, const QWidget* widget)
{
    const QRect r = visibleRect(widget);
    if (r.width() < widget->width() / 2 || r.isEmpty())
        return false;
    const QRgb background = shot.pixel(qMax(0, r.left() - 3), r.center().y());
    int differing = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            differing += shot.pixel(x, y) != background ? 1 : 0;
    return differing > 8;
}

int luminance(QRgb c) { return (qRed(c) * 299 + qGreen(c) * 587 + qBlue(c) * 114) / 1000; }

// The columns of `rect` in the shot that hold ink: pixels far from `paper` in brightness.
struct Ink {
    int left = INT_MAX, right = INT_MIN;
    int strongest = 0;  // the largest brightness difference found
    bool found() const { return right >= left; }
    int centre() const { return (left + right) / 2; }
};
Ink inkIn(const QImage& shot, const QRect& rect, QRgb paper, int threshold = 60)
{
    Ink ink;
    const QRect r = rect & shot.rect();
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const int difference = std::abs(luminance(shot.pixel(x, y)) - luminance(paper));
            ink.strongest = std::max(ink.strongest, difference);
            if (difference >= threshold) {
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
            }
        }
    }
    return ink;
}

QRect inWindow(const QWidget* widget) { return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size()); }

}  // namespace

// The e-mail stands whole in its box, whatever font draws it: no letter is cut at either side.
TEST(SettingsScreen, ProfileEmailIsDrawnWhole)
{
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        SettingsPopover p(appearance);
        auto* email = p.view->findChild<QWidget*>(QStringLiteral("emailButton"));
        ASSERT_TRUE(email);
        p.scrollTo(email);
        const QImage shot = p.shot("profile", appearance);
        const QRect box = inWindow(email);
        const Ink ink = inkIn(shot, box, Color::cardBackground().rgb());
        ASSERT_TRUE(ink.found()) << nameOf(appearance);
        EXPECT_GE(ink.left, box.left() + 4) << nameOf(appearance) << ": the address touches the box's left edge";
        EXPECT_LE(ink.right, box.right() - 4) << nameOf(appearance) << ": the address touches the box's right edge";
        expectNothingOutsideTheColumn(p, "profile", appearance);
    }
}

// The App Data sizes end in one column and the delete and copy buttons stand in one column
// under each other, the Ollama rows included; the "Get Started" badges read as buttons.
TEST(SettingsScreen, AppDataSizesAndButtonsStandInColumns)
{
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        SettingsPopover p(appearance);
        AppDataSection* data = p.appData();
        QTRY_COMPARE_WITH_TIMEOUT(data->ollamaRows()->models().size(), 3, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!data->rowText(AppDataSection::Row::snips).contains(QStringLiteral("Calculating")), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!data->rowText(AppDataSection::Row::localOCR).contains(QStringLiteral("Calculating")), 20000);
        p.scrollToTop(data);
        const QImage shot = p.shot("app-data", appearance);
        const QRgb paper = Color::appBackground().rgb();

        QList<QLabel*> sizes;
        QList<QWidget*> buttons;
        for (auto row : {AppDataSection::Row::snips, AppDataSection::Row::chats, AppDataSection::Row::fileToText,
                         AppDataSection::Row::localOCR}) {
            sizes << data->sizeLabel(row);
            buttons << data->deleteButton(row);
        }
        sizes << data->ollamaRows()->sizeLabels();
        for (OllamaDeleteButton* b : data->ollamaRows()->deleteButtons())
            buttons << b->iconButton();

        const Ink firstSize = inkIn(shot, inWindow(sizes.first()), paper);
        ASSERT_TRUE(firstSize.found()) << nameOf(appearance);
        for (QLabel* size : sizes) {
            const Ink ink = inkIn(shot, inWindow(size), paper);
            ASSERT_TRUE(ink.found()) << nameOf(appearance) << " " << size->text().toStdString();
            // Within the glyphs' own side bearings ("s" and "B" end differently).
            EXPECT_NEAR(ink.right, firstSize.right, 2) << nameOf(appearance) << ": size '" << size->text().toStdString()
                                                       << "' ends off the column";
        }
        // The symbols: ink on the card, centred in one column.
        const Ink firstIcon = inkIn(shot, inWindow(buttons.first()), Color::cardBackground().rgb(), 90);
        ASSERT_TRUE(firstIcon.found()) << nameOf(appearance);
        for (QWidget* button : buttons) {
            const Ink ink = inkIn(shot, inWindow(button), Color::cardBackground().rgb(), 90);
            ASSERT_TRUE(ink.found()) << nameOf(appearance) << " " << button->metaObject()->className();
            EXPECT_NEAR(ink.centre(), firstIcon.centre(), 1) << nameOf(appearance) << ": a button off the column";
        }
        expectNothingOutsideTheColumn(p, "app data", appearance);

        // "Get Started": text as strong as the row titles, not a faded grey.
        const QList<QAbstractButton*> badges = p.models()->findChildren<QAbstractButton*>();
        int checked = 0;
        for (QAbstractButton* badge : badges) {
            if (!badge->inherits("GetStartedButton"))
                continue;
            p.scrollTo(badge);
            const QImage models = p.shot("models", appearance);
            const Ink ink = inkIn(models, inWindow(badge), paper);
            EXPECT_GE(ink.strongest, 150) << nameOf(appearance) << ": the badge's text is too faint";
            ++checked;
        }
        EXPECT_EQ(checked, 2);
    }
}

// Hovering and recording shortcuts, and the Ollama command with the longest model names, keep
// every switch, size and button inside the popover; the copy button stays drawn and reachable.
TEST(SettingsScreen, NothingRunsPastThePopoverEdge)
{
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        SettingsPopover p(appearance);
        QTRY_COMPARE_WITH_TIMEOUT(p.appData()->ollamaRows()->models().size(), 3, 20000);

        ShortcutRow* row = p.shortcuts()->rows().at(1);
        hover(row->button());
        QTest::mouseClick(row->button(), Qt::LeftButton, {}, row->button()->rect().center());
        p.scrollTo(row);
        const QImage top = p.shot("shortcuts", appearance);
        expectNothingOutsideTheColumn(p, "shortcut hovered and recording", appearance);
        EXPECT_TRUE(isDrawn(top, p.shortcuts()->enabledSwitch())) << nameOf(appearance);

        for (OllamaDeleteButton* button : p.appData()->ollamaRows()->deleteButtons())
            button->iconButton()->click();
        OllamaDeleteButton* longest = p.appData()->ollamaRows()->deleteButtons().at(1);
        p.scrollToTop(p.appData()->ollamaRows());
        const QImage rows = p.shot("ollama-commands", appearance);
        expectNothingOutsideTheColumn(p, "Ollama commands shown", appearance);
        for (OllamaDeleteButton* button : p.appData()->ollamaRows()->deleteButtons()) {
            EXPECT_TRUE(isDrawn(rows, button->iconButton())) << nameOf(appearance) << ": copy button of "
                                                               << button->modelName().toStdString();
            EXPECT_EQ(static_cast<ElidedLabel*>(button->commandLabel())->fullText(), button->command());
            EXPECT_TRUE(button->commandLabel()->toolTip().contains(button->command().toHtmlEscaped()))
                << "the whole command in the tooltip";
        }
        // The copy is one click with the mouse where the button is drawn.
        QTest::mouseClick(longest->iconButton(), Qt::LeftButton, {}, longest->iconButton()->rect().center());
        EXPECT_TRUE(longest->showCopiedFeedback());
    }
}

// Both guides open as sheets inside the popover: smaller than it on every side, with an edge of
// their own, the settings behind them dimmed, and their buttons whole; a click on the dimmed
// part closes them.
TEST(SettingsScreen, GuidesAreSheetsInsideThePopover)
{
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        SettingsPopover p(appearance);
        QList<QAbstractButton*> badges;
        for (QAbstractButton* b : p.models()->findChildren<QAbstractButton*>())
            if (b->inherits("GetStartedButton"))
                badges << b;
        ASSERT_EQ(badges.size(), 2);
        for (int i = 0; i < 2; ++i) {
            p.scrollTo(badges[i]);
            QTest::mouseClick(badges[i], Qt::LeftButton, {}, badges[i]->rect().center());
            GuideSheet* sheet = nullptr;
            ASSERT_TRUE(QTest::qWaitFor([&] {
                for (GuideSheet* g : p.window.findChildren<GuideSheet*>())
                    if (g->isVisible())
                        sheet = g;
                return sheet != nullptr;
            }, 5000));
            const char* name = i == 0 ? "ocr-guide" : "llm-guide";
            const QImage shot = p.shot(name, appearance);
            const std::string what = std::string(name) + " " + nameOf(appearance);

            EXPECT_FALSE(sheet->isWindow()) << what << ": a window of its own can stand past the popover";
            const QRect box = inWindow(sheet);
            EXPECT_TRUE(QRect(QPoint(0, 0), p.window.size()).adjusted(8, 8, -8, -8).contains(box))
                << what << ": the sheet reaches the popover's edge";
            // Behind it the settings are dimmed; its own edge stands out from both sides.
            const QRgb paper = Color::appBackground().rgb();
            EXPECT_LT(luminance(shot.pixel(3, box.center().y())), luminance(paper) - 8) << what << ": not dimmed";
            const int edge = luminance(shot.pixel(box.left(), box.center().y()));
            EXPECT_GE(std::abs(edge - luminance(shot.pixel(box.left() + 6, box.center().y()))), 30) << what;
            EXPECT_GE(std::abs(edge - luminance(shot.pixel(box.left() - 3, box.center().y()))), 30) << what;
            EXPECT_GE(std::abs(luminance(shot.pixel(box.center().x(), box.bottom())) -
                               luminance(shot.pixel(box.center().x(), box.bottom() - 6))), 30)
                << what << ": no lower edge";
            // Every button it shows is whole once scrolled to: none is cut by the sheet's edge.
            for (QAbstractButton* button : sheet->findChildren<QAbstractButton*>()) {
                if (!button->isVisibleTo(sheet) || button->width() < 40)
                    continue;
                if (auto* scroll = sheet->findChild<QScrollArea*>(); scroll && scroll->widget()->isAncestorOf(button))
                    scroll->ensureWidgetVisible(button, 0, 0);
                QCoreApplication::processEvents();
                const QRect whole = inWindow(button);
                EXPECT_EQ(visibleRect(button), whole) << what << ": '" << button->text().toStdString() << "' is cut";
                EXPECT_TRUE(box.contains(whole)) << what << ": '" << button->text().toStdString() << "' outside";
            }
            QPointer<GuideSheet> open(sheet);
            QPointer<QWidget> scrim = sheet->scrim();
            ASSERT_TRUE(scrim && scrim->isVisible()) << what;
            QTest::mouseClick(scrim, Qt::LeftButton, {}, QPoint(3, 3));
            ASSERT_TRUE(QTest::qWaitFor([&] { return !open || !open->isVisible(); }, 20000)) << what;
            QCoreApplication::processEvents();
            EXPECT_FALSE(scrim && scrim->isVisible()) << what << ": the dimming stays";
        }
    }
}

// The mode picker has its drop-down chevron, and its list shows the current and the hovered
// entry as text on a grey that differs from the list, in both appearances.
TEST(SettingsScreen, ModePickerShowsItsArrowAndItsChosenEntries)
{
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        SettingsPopover p(appearance);
        QComboBox* picker = p.models()->ocrRow()->picker();
        p.scrollTo(picker);
        const QImage closed = p.shot("mode-picker", appearance);
        const QRect box = inWindow(picker);
        const Ink arrow = inkIn(closed, QRect(box.right() - 18, box.top(), 16, box.height()), Color::cardBackground().rgb(), 40);
        EXPECT_TRUE(arrow.found()) << nameOf(appearance) << ": no drop-down arrow";

        picker->showPopup();
        QAbstractItemView* list = picker->view();
        QWidget* popup = list->window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
        for (int row = 0; row < picker->count(); ++row) {
            // The pointer over an entry makes it the current one, as a user hovering it sees.
            const QModelIndex index = list->model()->index(row, 0);
            QTest::mouseMove(list->viewport(), list->visualRect(index).center());
            QTRY_COMPARE(list->currentIndex().row(), row);
            QCoreApplication::processEvents();
            const QImage shown = popup->grab().toImage().convertToFormat(QImage::Format_RGB32);
            if (row == 0 && !qEnvironmentVariable("ORBIQUELL_SAVE_SCREENSHOTS").isEmpty())
                shown.save(qEnvironmentVariable("ORBIQUELL_SAVE_SCREENSHOTS") +
                           QStringLiteral("/settings-mode-list-%1.png").arg(QLatin1String(nameOf(appearance))));
            const QRect entry(list->viewport()->mapTo(popup, list->visualRect(index).topLeft()), list->visualRect(index).size());
            const QRgb highlight = shown.pixel(entry.left() + 2, entry.center().y());
            const QRect other = row == 0 ? entry.translated(0, entry.height()) : entry.translated(0, -entry.height());
            const QRgb plain = shown.pixel(other.left() + 2, other.center().y());
            EXPECT_GE(std::abs(luminance(highlight) - luminance(plain)), 12) << nameOf(appearance) << " row " << row
                                                                             << ": the chosen entry looks like the others";
            const Ink text = inkIn(shown, entry.adjusted(4, 2, -2, -2), highlight, 90);
            EXPECT_TRUE(text.found()) << nameOf(appearance) << " row " << row << ": the chosen entry's text is not readable";
        }
        picker->hidePopup();
    }
}
