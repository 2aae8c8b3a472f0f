/*
 * Gives the chat's views their colours, icons and labels. Symbols are drawn only after the icon
 * resource is registered, and label colours are bound through setLabelColour or to a colour
 * function, so they hold when the palette changes.
 */
#include "chat/ChatStyle.h"

#include "kit/Palette.h"
#include "kit/SymbolIcon.h"

#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QPalette>

static void initChatIcons()
{
    // The chat's icons are compiled into this static library; register them once.
    static const bool done = [] {
        // A linker may leave out a static library's resource initialiser when nothing refers to
        // it; this call is that reference.
        Q_INIT_RESOURCE(orbiquell_chat_icons);
        return true;
    }();
    (void)done;
}

QColor ChatStyle::grey() { return QColor(142, 142, 147); }

QColor ChatStyle::primaryText() { return QGuiApplication::palette().color(QPalette::WindowText); }

QColor ChatStyle::secondaryText()
{
    // Derived from the primary colour at each call, so it follows the appearance as well.
    QColor c = primaryText();
    c.setAlphaF(0.55);
    return c;
}

QPixmap ChatStyle::symbol(const QString& name, const QColor& colour, int logicalSize, qreal devicePixelRatio)
{
    initChatIcons();
    // An unknown name gives an empty pixmap instead of reaching the drawing code.
    if (name.isEmpty() || !hasSymbol(name))
        return {};
    return symbolPixmap(name, colour, logicalSize, devicePixelRatio);
}

QString ChatStyle::catalogueSymbol(const QString& iconName)
{
    static const QHash<QString, QString> table{
        {QStringLiteral("brain"), QStringLiteral("brain")},
        {QStringLiteral("brain.head.profile"), QStringLiteral("brain")},
        {QStringLiteral("sparkles"), QStringLiteral("sparkles")},
        {QStringLiteral("sparkle"), QStringLiteral("sparkles")},
        {QStringLiteral("wand.and.stars"), QStringLiteral("sparkles")},
        {QStringLiteral("bolt"), QStringLiteral("bolt")},
        {QStringLiteral("bolt.fill"), QStringLiteral("bolt")},
        {QStringLiteral("star"), QStringLiteral("star")},
        {QStringLiteral("star.fill"), QStringLiteral("star")},
        {QStringLiteral("cpu"), QStringLiteral("cpu")},
        {QStringLiteral("globe"), QStringLiteral("globe")},
        {QStringLiteral("lightbulb"), QStringLiteral("lightbulb")},
        {QStringLiteral("lightbulb.fill"), QStringLiteral("lightbulb")},
        {QStringLiteral("desktopcomputer"), QStringLiteral("desktopcomputer")},
    };
    // "brain.head.profile" gives "brain"; a name outside the table gives the empty text, for which
    // symbol() returns an empty pixmap.
    return table.value(iconName);
}

QLabel* ChatStyle::label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent)
{
    auto* l = new QLabel(parent);
    // Set before the text, so file names or other text with markup characters appear literally.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(font);
    setLabelColour(l, colour);
    return l;
}

QLabel* ChatStyle::label(const QString& text, const QFont& font, QColor (*colour)(), QWidget* parent)
{
    QLabel* l = label(text, font, colour(), parent);
    // Binds the function itself, not the colour it returned a line earlier, so a new palette gets
    // a new value.
    bindColor(l, QPalette::WindowText, colour);
    return l;
}

void ChatStyle::setLabelColour(QLabel* label, const QColor& colour)
{
    bindColor(label, QPalette::WindowText, [colour] { return colour; });
    // Inside a button a label would draw in the button's text colour instead.
    label->setForegroundRole(QPalette::WindowText);
}
