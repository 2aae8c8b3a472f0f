#include "rendering/WelcomePanel.h"

#include "kit/AppFont.h"
#include "kit/RichTextBlock.h"
#include "app/Shortcuts.h"
#include "kit/SymbolIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

QColor standardGrey(const QWidget* widget) { return widget->palette().color(QPalette::PlaceholderText); }

QLabel* label(const QString& text, const QFont& font, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, standardGrey(parent));
    l->setPalette(p);
    return l;
}

// A marker and a text with a bold lead-in, wrapping in the width left to it.
QWidget* row(const QString& marker, const QString& leadIn, const QString& description, QWidget* parent)
{
    auto* w = new QWidget(parent);
    auto* layout = new QHBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(label(marker, appFont(14), w), 0, Qt::AlignTop);
    auto* text = label(QString(), appFont(14), w);
    text->setTextFormat(Qt::RichText);
    text->setText(QStringLiteral("<b>") + leadIn.toHtmlEscaped() + QStringLiteral("</b>") + description.toHtmlEscaped());
    layout->addWidget(text, 1, Qt::AlignTop);
    return w;
}

// Centred wrapping text with the "gearshape" symbol inline.
QWidget* footerText(QWidget* parent)
{
    // The grey with its transparency, as the other texts of the panel draw it.
    const QColor colour = standardGrey(parent);
    const QString grey = QStringLiteral("rgba(%1, %2, %3, %4)")
                             .arg(colour.red())
                             .arg(colour.green())
                             .arg(colour.blue())
                             .arg(colour.alphaF(), 0, 'f', 3);
    auto* text = new RichTextBlock(QStringLiteral("<p align=\"center\" style=\"color:%1\">Customize shortcuts in "
                                                  "<img src=\"symbol:gearshape\" width=\"12\" height=\"12\"> and use them "
                                                  "globally as long as the app is running.</p>")
                                       .arg(grey),
                                   appFont(13), parent);
    text->addImage(QStringLiteral("symbol:gearshape"),
                   symbolPixmap(QStringLiteral("gearshape"), standardGrey(parent), 12, parent->devicePixelRatioF()));
    return text;
}

}  // namespace

WelcomePanel::WelcomePanel(QWidget* parent) : QWidget(parent)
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
    shortcutRows->addWidget(row(QStringLiteral("•"), QStringLiteral("Orbiquell (") + ShortcutText::displayText(QStringLiteral("⌥S")) + QStringLiteral(") "),
                                QStringLiteral("Take a screenshot and paste it in a new chat as an image"), this));
    shortcutRows->addWidget(row(QStringLiteral("•"), QStringLiteral("2LaTeX (") + ShortcutText::displayText(QStringLiteral("⌥A")) + QStringLiteral(") "),
                                QStringLiteral("Take a screenshot and convert its content to LaTeX code"), this));
    shortcutRows->addWidget(row(QStringLiteral("•"), QStringLiteral("New Chat (") + ShortcutText::displayText(QStringLiteral("⌥W")) + QStringLiteral(") "), QStringLiteral("Open a new chat window"), this));
    shortcuts->addLayout(shortcutRows);
    outer->addLayout(shortcuts);

    auto* modes = new QVBoxLayout;
    modes->setContentsMargins(24, 16, 24, 0);
    modes->setSpacing(12);
    modes->addWidget(label(QStringLiteral("You can use Orbiquell in two ways:"), appFont(14), this));
    auto* modeRows = new QVBoxLayout;
    modeRows->setSpacing(8);
    modeRows->addWidget(row(QStringLiteral("1."), QStringLiteral("Cloud mode: "),
                            QStringLiteral("Use cloud OCR for more complex results including tables and shapes. "
                                           "Use cloud LLM to access much larger models."),
                            this));
    modeRows->addWidget(row(QStringLiteral("2."), QStringLiteral("Local (Free) mode: "),
                            QStringLiteral("Everything runs locally on your machine, use all the features for free, "
                                           "with no usage increment."),
                            this));
    modes->addLayout(modeRows);
    outer->addLayout(modes);

    outer->addStretch(1);
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(12, 0, 12, 0);
    footer->addWidget(footerText(this));
    outer->addLayout(footer);
}
