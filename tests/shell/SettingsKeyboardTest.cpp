// The settings screen used from the keyboard, as the program builds it for a signed-in user: Tab
// reaches every control of its sections in the order they stand, the control that holds the
// focus has a ring the user can see in the light and the dark appearance, and Space works it.
#include "SignedInProgram.h"

#include "DesktopAppearance.h"
#include "kit/FocusRing.h"
#include "kit/ToggleSwitch.h"
#include "platform/Preferences.h"
#include "settings/OtherSection.h"
#include "settings/SettingsView.h"
#include "settings/ShortcutsSection.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

namespace {

constexpr int kWaitMs = 20000;

void saveShot(const QImage& image, const QString& name)
{
    if (qEnvironmentVariableIsSet("ORBIQUELL_SAVE_SCREENSHOTS"))
        image.save(qEnvironmentVariable("ORBIQUELL_SAVE_SCREENSHOTS") + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// The controls of the sections a user can work: every visible, enabled button and picker below
// the header.
QList<QWidget*> sectionControls(SettingsView* settings)
{
    QList<QWidget*> controls;
    for (QWidget* section : settings->sections())
        for (QWidget* w : section->findChildren<QWidget*>())
            if ((qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w)) && w->isVisibleTo(settings) && w->isEnabled())
                controls << w;
    return controls;
}

QString describe(const QWidget* w)
{
    if (!w)
        return QStringLiteral("<none>");
    const QString name = !w->objectName().isEmpty() ? w->objectName() : w->accessibleName();
    return QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + name;
}

}  // namespace

TEST(SettingsKeyboard, TabReachesEveryControlInOrderWithAVisibleRingAndSpaceWorksIt)
{
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        DesktopAppearance appearance(dark);
        Preferences::shared().setValue(QString::fromLatin1(PrefKey::chatWindowSizeLarge), false);
        SignedInProgram program;
        ASSERT_TRUE(QTest::qWaitFor([&] { return program.manager()->isPopoverShown(); }, kWaitMs));
        program.model()->setCurrentView(ViewType::settings);
        SettingsView* settings = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            settings = program.window()->findChild<SettingsView*>();
            return settings && settings->isVisible();
        }, kWaitMs));
        program.window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(program.window()));
        auto* ring = settings->findChild<FocusRing*>();
        ASSERT_NE(ring, nullptr);
        EXPECT_TRUE(ring->ringRect().isEmpty()) << "no ring before the keyboard is used";

        // Tab through the screen, once round.
        const QList<QWidget*> controls = sectionControls(settings);
        ASSERT_GE(controls.size(), 8);
        QList<QWidget*> visited;
        for (int i = 0; i < controls.size() * 2 + 4; ++i) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : program.window(), Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr) << "Tab left no control with the focus";
            if (!visited.isEmpty() && focus == visited.first())
                break;
            visited << focus;
        }
        for (QWidget* control : controls)
            EXPECT_TRUE(visited.contains(control)) << describe(control).toStdString() << " is never reached by Tab";
        for (QWidget* focus : visited)
            EXPECT_TRUE(controls.contains(focus)) << describe(focus).toStdString() << " takes the focus but is no control";
        // The order is the reading order: each stop stands below the last one's top, or level with
        // it and further right.
        for (qsizetype i = 1; i < visited.size(); ++i) {
            const QPoint a = visited[i - 1]->mapTo(settings, QPoint(0, 0));
            const QPoint b = visited[i]->mapTo(settings, QPoint(0, 0));
            const int rowA = a.y() + visited[i - 1]->height() / 2, rowB = b.y() + visited[i]->height() / 2;
            EXPECT_TRUE(rowB > rowA + 4 || (qAbs(rowB - rowA) <= 4 && b.x() > a.x()))
                << describe(visited[i - 1]).toStdString() << " then " << describe(visited[i]).toStdString();
        }

        // The focused control is ringed in the highlight colour, drawn over the screen.
        auto* shortcuts = settings->findChild<ShortcutsSection*>();
        ASSERT_NE(shortcuts, nullptr);
        ToggleSwitch* enabled = shortcuts->enabledSwitch();
        for (int i = 0; i < controls.size() * 2 && QApplication::focusWidget() != enabled; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), enabled);
        QRect ringAt;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !(ringAt = ring->ringRect()).isEmpty(); }, kWaitMs));
        const QImage shot = program.window()->grab().toImage();
        const QPoint origin = ring->parentWidget()->mapTo(program.window(), QPoint(0, 0));
        const QRect inWindow = ringAt.translated(origin);
        saveShot(shot, QStringLiteral("settings-focus-ring-") + (dark ? QStringLiteral("dark") : QStringLiteral("light")));
        const QColor highlight = ring->palette().color(QPalette::Highlight);
        int ringPixels = 0;
        const qreal ratio = shot.devicePixelRatio();
        for (int y = inWindow.top(); y <= inWindow.bottom(); ++y) {
            const QColor left = shot.pixelColor(QPoint(inWindow.left() + 1, y) * ratio);
            ringPixels += qAbs(left.red() - highlight.red()) + qAbs(left.green() - highlight.green()) + qAbs(left.blue() - highlight.blue()) < 60;
        }
        EXPECT_GE(ringPixels, inWindow.height() / 3) << "the ring's left side is drawn in the highlight colour";

        // Space works the control with the focus: the hot keys switch goes off and on again.
        const bool wasOn = enabled->isOn();
        QTest::keyClick(enabled, Qt::Key_Space);
        EXPECT_EQ(enabled->isOn(), !wasOn);
        QTest::keyClick(enabled, Qt::Key_Space);
        EXPECT_EQ(enabled->isOn(), wasOn);

        // ... and chooses the large chat window.
        auto* other = settings->findChild<OtherSection*>();
        ASSERT_NE(other, nullptr);
        for (int i = 0; i < controls.size() * 2 && QApplication::focusWidget() != other->largeButton(); ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), other->largeButton());
        QTest::keyClick(other->largeButton(), Qt::Key_Space);
        EXPECT_TRUE(Preferences::shared().boolValue(QString::fromLatin1(PrefKey::chatWindowSizeLarge), false));
        Preferences::shared().setValue(QString::fromLatin1(PrefKey::chatWindowSizeLarge), false);
    }
}
