/*
 * Builds the local LLM guide in one go: the constructor fills the column that GuideSheet provides
 * from top to bottom with texts, links and copyable commands, and nothing here updates them later.
 * Both web addresses come from one Endpoints setting, whose host also serves as the visible link
 * text. Widgets are created without a parent and get their owner when a layout takes them in, so a
 * new one has to be added to a layout.
 */
#include "settings/ModelInfoView.h"

#include "kit/AppFont.h"
#include "platform/Endpoints.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

QUrl ModelInfoView::ollamaHomePage() { return QUrl(Endpoints::ollamaWebsiteURL()); }

// The path is joined as plain text, so the setting has to end without a slash; with one the result
// would contain "//search".
QUrl ModelInfoView::ollamaSearchPage() { return QUrl(Endpoints::ollamaWebsiteURL() + QStringLiteral("/search")); }

// A secondary text followed by a link, on one line.
static QWidget* textThenLink(const QString& text, const QString& linkText, const QUrl& destination)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // One line: a wrapping label beside another widget is laid out at its narrowest width.
    QLabel* lead = guideText(text, appFont(14), true);
    lead->setWordWrap(false);
    layout->addWidget(lead);
    layout->addWidget(guideLink(linkText, destination));
    // The stretch takes the spare width, which keeps the link right behind its text.
    layout->addStretch(1);
    return row;
}

ModelInfoView::ModelInfoView(QWidget* parent) : GuideSheet(QStringLiteral("Local LLM"), QSize(500, 400), 12, parent)
{
    setObjectName(QStringLiteral("modelInfoView"));
    // Just the host is shown, without scheme or path. The setting needs its scheme: QUrl reads a
    // bare host name as a path, and the link text would be empty.
    const QString host = ollamaHomePage().host();
    // `this->` is needed because the new local already hides the inherited method within its own
    // initialiser.
    QVBoxLayout* column = this->column();

    column->addWidget(new InfoSection(
        QStringLiteral("What is a local LLM?"),
        QStringLiteral("Local Large Language Models (LLMs) allow you to run AI models directly on your computer instead "
                       "of using cloud services. This allows you to use the models for free and without any internet "
                       "connection.")));
    column->addWidget(new InfoSection(QStringLiteral("Requirements"),
                                      QStringLiteral("• At least 8GB RAM (16GB recommended)\n"
                                                     "• 10GB free disk space\n"
                                                     "• A 64-bit Linux system")));
    column->addWidget(guideText(QStringLiteral("1. Install Ollama"), appFont(14, QFont::Bold), false));

    // Step 1 ends in a link and needs a row of its own, while steps 2 and 3 are plain text. The
    // wrapper makes them one item of the column, so the column's spacing falls around the group
    // and not between the steps.
    auto* install = new QWidget;
    auto* installStack = new QVBoxLayout(install);
    installStack->setContentsMargins(0, 0, 0, 0);
    installStack->addWidget(textThenLink(QStringLiteral("1. Download and install Ollama from:"), host, ollamaHomePage()));
    installStack->addWidget(new InfoSection(std::nullopt,
                                            QStringLiteral("2. Run the Linux install command shown on the download page\n"
                                                           "3. The installer adds the ollama command and starts the "
                                                           "Ollama service\n")));
    column->addWidget(install);

    auto* models = new QWidget;
    auto* modelsStack = new QVBoxLayout(models);
    modelsStack->setContentsMargins(0, 0, 0, 0);
    modelsStack->setSpacing(8);
    modelsStack->addWidget(guideText(QStringLiteral("2. Download Models"), appFont(14, QFont::Bold), false));
    modelsStack->addWidget(textThenLink(QStringLiteral("Browse available models at"), host + QStringLiteral("/search"),
                                        ollamaSearchPage()));
    // Made by hand because guideText() takes plain text and would show the code tags as typed. The
    // escaped angle brackets keep "<model-name>" from being read as a tag and dropped.
    auto* pull = new QLabel(QStringLiteral("Pick a model and pull it with <code>ollama pull &lt;model-name&gt;</code> in a "
                                           "terminal. For example:"));
    pull->setTextFormat(Qt::RichText);
    pull->setFont(appFont(14));
    // Wrapping, mouse selection and the grey below repeat what guideText() gives a secondary text,
    // so this paragraph matches its neighbours.
    pull->setWordWrap(true);
    pull->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pull->setForegroundRole(QPalette::PlaceholderText);
    modelsStack->addWidget(pull);
    column->addWidget(models);

    column->addWidget(new CommandSection(std::nullopt, QStringLiteral("ollama pull mistral")));
    column->addWidget(new InfoSection(QStringLiteral("3. Verify Installation"), QStringLiteral("Run this command in a terminal:")));
    column->addWidget(new CommandSection(std::nullopt, QStringLiteral("ollama list")));
    // Line breaks, leading spaces and bullets are the whole formatting here: InfoSection shows its
    // text verbatim, so markup would appear as typed.
    column->addWidget(new InfoSection(QStringLiteral("Common Issues"),
                                      QStringLiteral("1. Model fails to load:\n"
                                                     "   • Ensure Ollama is running (systemctl status ollama)\n"
                                                     "   • Restart Ollama (sudo systemctl restart ollama)\n"
                                                     "   • Check the system monitor for the ollama process\n"
                                                     "\n"
                                                     "2. Slow responses:\n"
                                                     "   • Consider using a lighter model\n"
                                                     "   • Close other resource-intensive applications\n"
                                                     "\n"
                                                     "3. Connection errors:\n"
                                                     "   • Check if the Ollama service is running\n"
                                                     "   • Try restarting Ollama\n"
                                                     "   • Check the journal for Ollama-related errors (journalctl -u ollama)")));
    column->addWidget(new InfoSection(QStringLiteral("Performance Notes"),
                                      QStringLiteral("• First response after startup may be slower\n"
                                                     "• Response speed depends on your hardware\n"
                                                     "• Models use the GPU (CUDA or ROCm) for acceleration when available")));
    // Takes the height left over when the column is taller than its content, so the sections stay
    // together at the top.
    column->addStretch(1);
}
