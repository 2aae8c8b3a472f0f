/*
 * Builds the welcome screen and keeps its key names up to date. The constructor lays out the texts
 * once and leaves the shortcut rows and the footer empty; showHotKeys() fills both from a
 * WelcomeHotKeys value, which turns the kind of shortcut service and the bound keys into words.
 * Without keys passed in, the panel takes them from ShortcutManager and fills in again at each
 * hotKeyServiceChanged signal. The names in rows_ link a row to its key, so they must be spelled
 * as keysOf() expects.
 */
#include "rendering/WelcomePanel.h"

#include "kit/AppFont.h"
#include "kit/Palette.h"
#include "kit/RichTextBlock.h"
#include "app/ShortcutManager.h"
#include "app/Shortcuts.h"
#include "kit/SymbolIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

QLabel* label(const QString& text, const QFont& font, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    l->setWordWrap(true);
    // Plain text shows "<" and "&" as written; row() switches its text label to rich text for the
    // bold lead-in.
    l->setTextFormat(Qt::PlainText);
    bindColor(l, QPalette::WindowText, &Color::secondaryText);
    return l;
}

// A marker and a text with a bold lead-in, wrapping in the width left to it; the text's label.
QLabel* row(const QString& marker, QWidget* parent, QVBoxLayout* into)
{
    auto* w = new QWidget(parent);
    auto* layout = new QHBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // The marker keeps its own width and the text, with stretch 1, takes the rest; both align at
    // the top, so the marker stays beside the first line of a wrapped text.
    layout->addWidget(label(marker, appFont(14), w), 0, Qt::AlignTop);
    auto* text = label(QString(), appFont(14), w);
    text->setTextFormat(Qt::RichText);
    layout->addWidget(text, 1, Qt::AlignTop);
    into->addWidget(w);
    return text;
}

void setRowText(QLabel* text, const QString& leadIn, const QString& description)
{
    // Both parts are escaped because the label reads HTML. shortcutLeadIns() cuts the lead-in out
    // between these tags, so a change of markup here needs one there.
    text->setText(QStringLiteral("<b>") + leadIn.toHtmlEscaped() + QStringLiteral("</b>") + description.toHtmlEscaped());
}

// Centred wrapping text; the "gearshape" symbol inline where the text names the settings.
QWidget* footerBlock(const QString& text, QWidget* parent)
{
    // The grey with its transparency, as the other texts of the panel draw it.
    QString html = text.toHtmlEscaped();
    // Replaced after the escaping, which would otherwise turn the img tag into visible text.
    html.replace(QStringLiteral("%gear%"), QStringLiteral("<img src=\"symbol:gearshape\" width=\"12\" height=\"12\">"));
    auto* block = new RichTextBlock(QStringLiteral("<p align=\"center\">%1</p>").arg(html), appFont(13), parent);
    bindColor(block, QPalette::WindowText, &Color::secondaryText);
    // The image is added under the name the img tag refers to, so the two must stay equal. The
    // colour is asked for inside the function, so each run draws with the colour of that moment.
    followPalette(block, [block] {
        block->addImage(QStringLiteral("symbol:gearshape"),
                        symbolPixmap(QStringLiteral("gearshape"), Color::secondaryText(), 12, block->devicePixelRatioF()));
    });
    return block;
}

// footer() writes this mark and footerBlock() replaces the same characters from a literal of its
// own; if they differed, the mark would show up in the sentence.
const QString gearMark = QStringLiteral("%gear%");

}  // namespace

WelcomeHotKeys WelcomeHotKeys::current()
{
    const ShortcutManager& manager = ShortcutManager::shared();
    return {manager.hotKeyService(), manager.boundTriggers()};
}

// What comes back depends on the service: the display text of a default shortcut, the keys the
// desktop reports, or, without a service, the command line for the user to bind. A name other than
// "orbiquell" and "latex" is taken as the new chat, so a further shortcut needs its own branch in
// the first case and in the last.
QString WelcomeHotKeys::keysOf(const QString& name) const
{
    switch (service) {
    case GlobalHotKeys::Service::grabbed: {
        const Shortcuts defaults = Shortcuts::defaults();
        const QString text = name == QLatin1String("orbiquell") ? defaults.orbiquell
                             : name == QLatin1String("latex")   ? defaults.latex
                                                                : defaults.newChat;
        return ShortcutText::displayText(text);
    }
    case GlobalHotKeys::Service::desktopShortcuts: {
        // A name missing from the map gives an empty string as well, so both cases show the note.
        const QString keys = bound.value(name);
        return keys.isEmpty() ? QStringLiteral("no key bound yet") : keys;
    }
    case GlobalHotKeys::Service::none:
        break;
    }
    if (name == QLatin1String("orbiquell"))
        return QStringLiteral("orbiquell --snip-to-chat");
    if (name == QLatin1String("latex"))
        return QStringLiteral("orbiquell --snip");
    return QStringLiteral("orbiquell --new-chat");
}

QString WelcomeHotKeys::footer() const
{
    // The grabbed case leaves the switch for the sentence at the end, the one that carries the
    // gear mark.
    switch (service) {
    case GlobalHotKeys::Service::grabbed:
        break;
    case GlobalHotKeys::Service::desktopShortcuts:
        return QStringLiteral("Your desktop bound these keys for Orbiquell; its keyboard settings change them.");
    case GlobalHotKeys::Service::none:
        return QStringLiteral("This desktop offers apps no global shortcuts: bind these commands to keys in its "
                              "keyboard settings.");
    }
    return QStringLiteral("Customize shortcuts in ") + gearMark + QStringLiteral(" and use them globally as long as the app is running.");
}

WelcomePanel::WelcomePanel(QWidget* parent, std::optional<WelcomeHotKeys> keys) : QWidget(parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 8);

    auto* shortcuts = new QVBoxLayout;
    shortcuts->setContentsMargins(24, 4, 24, 0);
    shortcuts->setSpacing(12);
    auto* title = label(QStringLiteral("Welcome to Orbiquell!"), appFont(16, QFont::Bold), this);
    title->setAlignment(Qt::AlignHCenter);
    title->setContentsMargins(0, 0, 0, 16);
    shortcuts->addWidget(title);
    auto* intro = label(QStringLiteral("Get started with Orbiquell's shortcuts:"), appFont(14), this);
    intro->setAlignment(Qt::AlignHCenter);
    shortcuts->addWidget(intro);
    auto* shortcutRows = new QVBoxLayout;
    shortcutRows->setSpacing(8);
    rows_ = {
        {QStringLiteral("orbiquell"), QStringLiteral("Orbiquell"), QStringLiteral("Take a screenshot and paste it in a new chat as an image")},
        {QStringLiteral("latex"), QStringLiteral("2LaTeX"), QStringLiteral("Take a screenshot and convert its content to LaTeX code")},
        {QStringLiteral("newChat"), QStringLiteral("New Chat"), QStringLiteral("Open a new chat window")},
    };
    // The labels start empty and are kept in the rows for showHotKeys(), which therefore must not
    // run before this loop.
    for (Row& r : rows_)
        r.text = row(QStringLiteral("•"), this, shortcutRows);
    shortcuts->addLayout(shortcutRows);
    outer->addLayout(shortcuts);

    auto* modes = new QVBoxLayout;
    modes->setContentsMargins(24, 16, 24, 0);
    modes->setSpacing(12);
    modes->addWidget(label(QStringLiteral("You can use Orbiquell in two ways:"), appFont(14), this));
    auto* modeRows = new QVBoxLayout;
    modeRows->setSpacing(8);
    setRowText(row(QStringLiteral("1."), this, modeRows), QStringLiteral("Cloud mode: "),
               QStringLiteral("Use cloud OCR for more complex results including tables and shapes. "
                              "Use cloud LLM to access much larger models."));
    setRowText(row(QStringLiteral("2."), this, modeRows), QStringLiteral("Local (Free) mode: "),
               QStringLiteral("Everything runs locally on your machine, use all the features for free, "
                              "with no usage increment."));
    modes->addLayout(modeRows);
    outer->addLayout(modes);

    // The stretch takes the spare height and keeps the footer at the bottom.
    outer->addStretch(1);
    footer_ = new QHBoxLayout;
    footer_->setContentsMargins(12, 0, 12, 0);
    outer->addLayout(footer_);

    // Keys passed in are final: returning before the connection below keeps the panel from
    // replacing them with the manager's.
    if (keys) {
        showHotKeys(*keys);
        return;
    }
    // Shows what is known now; the connection below asks again later and ends with the panel, its
    // context object.
    showHotKeys(WelcomeHotKeys::current());
    // A desktop's shortcut service answers after start-up.
    connect(&ShortcutManager::shared(), &ShortcutManager::hotKeyServiceChanged, this,
            [this] { showHotKeys(WelcomeHotKeys::current()); });
}

void WelcomePanel::showHotKeys(const WelcomeHotKeys& keys)
{
    // The keys become part of the bold lead-in, as in "New Chat (no key bound yet) ".
    for (const Row& r : std::as_const(rows_))
        setRowText(r.text, r.title + QStringLiteral(" (") + keys.keysOf(r.name) + QStringLiteral(") "), r.description);
    const QString footer = keys.footer();
    // The block is kept while its sentence stays the same, since a change of keys alone often
    // touches just the rows.
    if (footerBlock_ && footer == footerShown_)
        return;
    // Deleting a widget also takes it out of its layout, so footer_ does not collect old blocks;
    // deleting null does nothing.
    delete footerBlock_;
    footerShown_ = footer;
    footerBlock_ = footerBlock(footer, this);
    footer_->addWidget(footerBlock_);
}

QStringList WelcomePanel::shortcutLeadIns() const
{
    QStringList leadIns;
    for (const Row& r : rows_) {
        QString text = r.text->text();
        // Skips the three characters of "<b>" and stops at the closing tag: in "<b>New
        // Chat</b>Open" that tag starts at 11, and 11 - 3 gives the 8 characters of "New Chat".
        // The lead-in was escaped, so it cannot hold a closing tag itself.
        text = text.mid(3, text.indexOf(QLatin1String("</b>")) - 3);
        leadIns.append(text);
    }
    return leadIns;
}
