/*
 * Builds the chat screen and keeps it in step with ChatController and AppViewModel. Clicks and
 * typing go to the controller; signals from both objects come back to syncRows, rebuildChips,
 * rebuildErrorLayer and refresh, which redraw from the current state. The constructor first makes
 * all widgets, then connects the signals, then runs each update once, because refresh touches the
 * list, the banner, the input area and the top bar together. The top bar, error card and model
 * card lie over the main column outside any layout, so placeLayers has to position them after each
 * change of size.
 */
#include "chat/ChatView.h"

#include "kit/AppFont.h"
#include "app/AppViewModel.h"
#include "kit/ChatErrorView.h"
#include "kit/Palette.h"
#include "kit/RichTextBlock.h"
#include "kit/RoundedCard.h"
#include "kit/TopBarButton.h"
#include "kit/SlimScrollBars.h"
#include "chat/ChatController.h"
#include "chat/ChatStyle.h"
#include "chat/EditorHeight.h"
#include "chat/KeyboardResponsiveTextEditor.h"
#include "chat/AssistantMarkdownMathView.h"
#include "chat/MessageRow.h"
#include "chat/ModelSelectorView.h"
#include "chat/ModelTooltip.h"
#include "rendering/ColorScheme.h"
#include "rendering/Wordmark.h"
#include "services/LocalLLMService.h"
#include "services/ModelService.h"
#include "platform/FileChooser.h"
#include "platform/Preferences.h"

#include <QAbstractButton>
#include <QEasingCurve>
#include <QApplication>
#include <QFileDialog>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QVBoxLayout>

namespace {

constexpr int defaultPadding = 16;
constexpr int defaultSpacing = 8;
constexpr int errorBandHeight = 50;
constexpr int topBarFadeMs = 300;
constexpr int editorEaseMs = 100;
constexpr int widthSpringMs = 250;

// A plain button showing one symbol, never taking keyboard focus; dimmed while disabled.
class SymbolButton : public QAbstractButton {
public:
    // The colour comes as a function that is called at each paint, so the symbol follows the
    // appearance without being set again.
    SymbolButton(const QString& symbol, int symbolSize, QMargins padding, std::function<QColor()> colour, QWidget* parent)
        : QAbstractButton(parent), symbol_(symbol), symbolSize_(symbolSize), padding_(padding), colour_(std::move(colour))
    {
        // A click on the button must not take the keyboard from the editor.
        setFocusPolicy(Qt::NoFocus);
        // The button has no text, so assistive tools get the symbol's name instead.
        setAccessibleName(symbol);
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override
    {
        // The paperclip is 16 with 2 on each side, so 20 by 20; a chip's remove button is 12 with
        // 6 on the left and 4 above and below, so 18 by 20.
        return {symbolSize_ + padding_.left() + padding_.right(), symbolSize_ + padding_.top() + padding_.bottom()};
    }
    void setInvisible(bool invisible)
    {
        // Only painting stops: unlike a hidden widget, the button keeps its place in the layout.
        invisible_ = invisible;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (invisible_)
            return;
        QPainter painter(this);
        QColor c = colour_();
        // The factors multiply the alpha the colour already has, so a translucent colour stays
        // proportionally lighter. Disabled is tested first and wins over pressed.
        if (!isEnabled())
            c.setAlphaF(c.alphaF() * 0.35);
        else if (isDown())
            c.setAlphaF(c.alphaF() * 0.6);
        const QPixmap pixmap = ChatStyle::symbol(symbol_, c, symbolSize_, devicePixelRatioF());
        // The symbol is centred in what the padding leaves, so uneven padding shifts it within the
        // button.
        const QRect area = rect().marginsRemoved(padding_);
        painter.drawPixmap(area.x() + (area.width() - symbolSize_) / 2, area.y() + (area.height() - symbolSize_) / 2, pixmap);
    }

private:
    QString symbol_;
    int symbolSize_;
    QMargins padding_;
    std::function<QColor()> colour_;
    bool invisible_ = false;
};

// A box of the editor: the card fill with a thin grey outline of which only the inner half shows.
class EditorBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 12, 12);
        painter.fillPath(path, Color::cardBackground());
        // The pen is centred on the path, half a pixel to each side; the clip, set after the fill,
        // cuts away the outer half.
        painter.setClipPath(path);
        QColor stroke = ChatStyle::grey();
        stroke.setAlphaF(0.8);
        painter.strokePath(path, QPen(stroke, 1));
    }
};

// A chip of a waiting attachment: its remove button and its name, on a grey rounded fill.
class AttachmentChip : public QWidget {
public:
    AttachmentChip(const QString& name, std::function<void()> remove, QWidget* parent) : QWidget(parent)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 8, 0);
        row->setSpacing(5);
        removeButton = new SymbolButton(QStringLiteral("x.circle.fill"), 12, QMargins(6, 4, 0, 4), &Color::secondaryIcon, this);
        // The chip only reports the click; it disappears when the changed file list makes
        // rebuildChips build the strip again.
        QObject::connect(removeButton, &QAbstractButton::clicked, this, [remove] { remove(); });
        row->addWidget(removeButton);
        nameLabel = ChatStyle::label(name, appFont(10), &ChatStyle::primaryText, this);
        nameLabel->setObjectName(QStringLiteral("attachmentName"));
        nameLabel->setContentsMargins(0, 4, 0, 4);
        row->addWidget(nameLabel);
    }
    // Both are children of the chip and are deleted with it, so pointers handed out by
    // chipRemoveButtons() last only until the next rebuild.
    QAbstractButton* removeButton;
    QLabel* nameLabel;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QColor grey = ChatStyle::grey();
        grey.setAlphaF(0.2);
        fillRoundedRect(painter, QRectF(rect()), 8, grey);
    }
};

// The banner's background: the card colour at 0.6 on a rounded rectangle.
class BannerCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QColor c = Color::cardBackground();
        c.setAlphaF(0.6);
        fillRoundedRect(painter, QRectF(rect()), 8, c);
    }
};

// The layer of the error card: a clear band over the top bar's strip, the rest the screen's
// background at 0.95 with the card in its middle.
class ErrorLayer : public QWidget {
public:
    ErrorLayer(ErrorType kind, std::function<void()> action, QWidget* parent) : QWidget(parent)
    {
        auto* column = new QVBoxLayout(this);
        // The top margin equals the band that paintEvent leaves clear, so the card is centred in
        // the painted part rather than in the whole layer.
        column->setContentsMargins(0, errorBandHeight, 0, 0);
        card = new ChatErrorView(kind, std::move(action), this);
        column->addWidget(card, 0, Qt::AlignCenter);
    }
    ChatErrorView* card;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QColor c = Color::appBackground();
        c.setAlphaF(0.95);
        painter.fillRect(rect().adjusted(0, errorBandHeight, 0, 0), c);
    }
};

QColor textColour() { return ChatStyle::primaryText(); }

// A plain text button in the system blue.
class TextButton : public QAbstractButton {
public:
    TextButton(const QString& text, const QFont& font, QWidget* parent) : QAbstractButton(parent)
    {
        setText(text);
        setFont(font);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override { return QFontMetrics(font()).size(0, text()) + QSize(2, 2); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setFont(font());
        const QColor blue(0, 122, 255);
        // darker(130) divides the brightness by 1.3 while the button is held down.
        painter.setPen(isDown() ? blue.darker(130) : blue);
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

// The thin upright line between the navigation buttons and the model selector.
class TopBarDivider : public QWidget {
public:
    // Six clear pixels, the line and six more make 13; paintEvent draws the line at x = 6, so both
    // have to change together.
    explicit TopBarDivider(QWidget* parent) : QWidget(parent) { setFixedSize(6 + 1 + 6, 14); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QColor grey = ChatStyle::grey();
        grey.setAlphaF(0.3);
        painter.fillRect(QRect(6, 0, 1, 14), grey);
    }
};

}  // namespace

ChatView::ChatView(AppViewModel* viewModel, std::function<void()> showPopover, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), controller_(new ChatController(viewModel, std::move(showPopover), this))
{
    setObjectName(QStringLiteral("chatView"));
    const bool large = controller_->chatWindowSizeLarge();
    // The screen starts at its narrow width; the change of isAnimating handled below widens it
    // later.
    setFixedSize(startWidth(large), screenHeight(large));
    bindBackground(this, &Color::appBackground);

    mainColumn_ = new QWidget(this);
    auto* column = new QVBoxLayout(mainColumn_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    list_ = new QScrollArea(mainColumn_);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    useSlimScrollBars(list_);
    list_->viewport()->setAutoFillBackground(false);
    listContent_ = new QWidget(list_);
    listContent_->setAutoFillBackground(false);
    listColumn_ = new QVBoxLayout(listContent_);
    listColumn_->setContentsMargins(defaultPadding, defaultPadding, defaultPadding, defaultPadding);
    listColumn_->setSpacing(10);
    // The introduction goes in at index 0 and this stretch stays last, with the rows between them:
    // three messages give the introduction at 0, rows at 1 to 3 and the stretch at 4. syncRows
    // counts on this order.
    listColumn_->addStretch(1);
    introduction_ = makeIntroduction();
    listColumn_->insertWidget(0, introduction_);
    list_->setWidget(listContent_);
    column->addWidget(list_, 1);

    banner_ = makeBanner();
    column->addWidget(banner_);
    inputArea_ = makeInputArea();
    column->addWidget(inputArea_);

    topBar_ = makeTopBar();
    tooltipOverlay_ = new ModelTooltipOverlay(controller_->modelService(), this);

    ChatController* c = controller_;
    connect(c, &ChatController::stateChanged, this, &ChatView::refresh);
    // This is the way from the controller to the editor; makeInputArea connects the way back, from
    // typing to setMessageText.
    connect(c, &ChatController::messageTextChanged, this, [this] { editor_->setText(controller_->messageText()); });
    connect(c, &ChatController::isPlaceholderVisibleChanged, this, [this] {
        editor_->setIsPlaceholderVisible(controller_->isPlaceholderVisible());
        placeholder_->setVisible(controller_->isPlaceholderVisible());
    });
    // The controller's flag and the real keyboard focus follow each other: this sets the focus
    // from the flag, and the editor's focusChanged sets the flag from the focus.
    connect(c, &ChatController::isTextFieldFocusedChanged, this, [this] {
        if (controller_->isTextFieldFocused())
            editor_->setFocus(Qt::OtherFocusReason);
        else if (editor_->hasFocus() && !QApplication::activePopupWidget())
            editor_->clearFocus();  // a menu only borrows the keys while it is open
    });
    // Whatever closed a menu of the chat, the keys go to the editor again.
    connect(selector_, &ModelSelectorView::menuClosed, c, [c] { c->setIsTextFieldFocused(true); });
    connect(c, &ChatController::editorRemeasureRequested, this, &ChatView::remeasureEditor);
    connect(c, &ChatController::caretToStartRequested, this, [this] {
        // textCursor() returns a copy, so the move takes effect only when the cursor is set back.
        QTextCursor cursor = editor_->textCursor();
        cursor.setPosition(0);
        editor_->setTextCursor(cursor);
        editor_->ensureCursorVisible();
    });
    // Existing rows are told here; rows made later receive the current id in their constructor.
    connect(c, &ChatController::streamingMessageIdChanged, this, [this] {
        for (MessageRow* row : std::as_const(rows_))
            row->setStreamingMessageId(controller_->streamingMessageId());
    });
    connect(c, &ChatController::chatErrorChanged, this, &ChatView::rebuildErrorLayer);
    connect(c, &ChatController::isAnimatingChanged, this, [this] {
        const bool wide = controller_->isAnimating();
        const bool large = controller_->chatWindowSizeLarge();
        // Starting from the present width lets a change of direction in mid-animation go on
        // without a jump.
        widthSpring_->stop();
        widthSpring_->setStartValue(width());
        widthSpring_->setEndValue(wide ? fullWidth(large) : startWidth(large));
        widthSpring_->start();
    });
    connect(c, &ChatController::chatWindowSizeLargeChanged, this, [this] {
        const bool large = controller_->chatWindowSizeLarge();
        // A change of the size setting is applied at once, at whichever of the two widths is due;
        // only the step between narrow and wide is animated.
        setFixedSize(controller_->isAnimating() ? fullWidth(large) : startWidth(large), screenHeight(large));
    });
    connect(viewModel_, &AppViewModel::chatMessagesChanged, this, &ChatView::syncRows);
    connect(viewModel_, &AppViewModel::selectedFilesChanged, this, &ChatView::rebuildChips);

    // Width springs from narrow to wide once after the screen first appears.
    widthSpring_ = new QVariantAnimation(this);
    widthSpring_->setDuration(widthSpringMs);
    // OutBack runs past its end value and then returns, which is why the values are capped below.
    widthSpring_->setEasingCurve(QEasingCurve(QEasingCurve::OutBack));
    // The spring's swing past its end would widen the popover window with it, which then keeps
    // the wider size: the screen springs up to its width and no further.
    connect(widthSpring_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        const int end = widthSpring_->endValue().toInt();
        const int start = widthSpring_->startValue().toInt();
        // The cap depends on the direction. Going from 400 to 650, a value of 668 is held at 650;
        // going from 650 to 400, a value of 385 is held at 400.
        setFixedWidth(end >= start ? qMin(v.toInt(), end) : qMax(v.toInt(), end));
    });
    heightEase_ = new QVariantAnimation(this);
    heightEase_->setDuration(editorEaseMs);
    heightEase_->setEasingCurve(QEasingCurve::OutCubic);
    connect(heightEase_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { editorBox_->setFixedHeight(v.toInt()); });

    // The view model may already hold messages and files whose signals came before the
    // connections, so every part is brought up to date once by hand.
    syncRows();
    rebuildChips();
    refresh();
    // refresh may have started a fade; this stops it and sets the opacity directly.
    applyTopBarVisibility(false);
    placeLayers();
}

ChatView::~ChatView()
{
    // A file dialog still open for this screen is closed as cancelled before the screen goes.
    if (QFileDialog* panel = openPanel())
        panel->reject();
}

QWidget* ChatView::makeTopBar()
{
    auto* bar = new QWidget(this);
    bar->setAutoFillBackground(false);
    bindBackground(bar, &Color::appBackground);
    auto* row = new QHBoxLayout(bar);
    // The same insets as every screen's header band, so the title stays put between screens.
    row->setContentsMargins(defaultPadding, defaultPadding, defaultPadding, defaultPadding);
    row->setSpacing(defaultSpacing);
    auto* left = new QHBoxLayout;
    left->setSpacing(10);
    ChatController* c = controller_;
    // The callbacks keep a plain pointer, which relies on the controller being a child of this
    // view, as the bar is.
    left->addWidget(new TopBarButton(QStringLiteral("chevron.left"), [c] { c->showSnipHistory(); }, bar));
    left->addWidget(new TopBarButton(QStringLiteral("clock.arrow.circlepath"), [c] { c->showChatHistory(); }, bar));
    left->addWidget(new TopBarDivider(bar));
    selector_ = new ModelSelectorView(controller_->modelService(), LocalLLMService::shared(), bar);
    left->addWidget(selector_);
    row->addLayout(left);
    row->addStretch(1);
    row->addWidget(new TopBarButton(QStringLiteral("plus.bubble"), [c] { c->newChat(); }, bar));

    // The wordmark is in no layout: placeLayers centres it on the bar, however wide the buttons
    // and the model selector are. It ignores the mouse, so it does not block what lies under it.
    logo_ = new QLabel(bar);
    logo_->setAttribute(Qt::WA_TransparentForMouseEvents);
    logo_->setObjectName(QStringLiteral("wordmark"));
    // topBar_ is assigned only when this function returns, so the placeLayers call inside leaves
    // early; the one at the end of the constructor places the wordmark.
    applyAppearance();

    topBarOpacity_ = new QGraphicsOpacityEffect(bar);
    // The bar takes ownership of the effect, which fades the bar together with its buttons,
    // selector and wordmark.
    bar->setGraphicsEffect(topBarOpacity_);
    topBarFade_ = new QVariantAnimation(this);
    topBarFade_->setDuration(topBarFadeMs);
    topBarFade_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(topBarFade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { topBarOpacity_->setOpacity(v.toReal()); });
    return bar;
}

QWidget* ChatView::makeIntroduction()
{
    auto* panel = new QWidget(listContent_);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(24, 100, 24, 0);
    column->setSpacing(12);
    const QString grey = ChatStyle::grey().name();
    auto* title = ChatStyle::label(QStringLiteral("Get started with chat:"), appFont(14), ChatStyle::grey(), panel);
    column->addWidget(title);
    auto* bullets = new QVBoxLayout;
    bullets->setSpacing(8);
    // The lead-in is plain text, escaped where it is used, but the body is already markup because
    // one of them holds an image tag. A new body therefore has to escape its own text here.
    const struct {
        QString leadIn;
        QString body;
    } rows[] = {
        {QStringLiteral("Select your model "),
         QStringLiteral("from the model picker in the top bar to choose between different AI models").toHtmlEscaped()},
        {QStringLiteral("View usage and model info "),
         QStringLiteral("by hovering over the icon on the left of the model name to see detailed information. Usage is "
                        "the minimum number of credits that are deducted and Min. credits are the minimum number of "
                        "credits that are needed to use the model.")
             .toHtmlEscaped()},
        {QStringLiteral("Add images using the "),
         QStringLiteral("<img src=\"symbol:paperclip\" width=\"12\" height=\"12\">")
             + QStringLiteral(" button to include images in your conversation").toHtmlEscaped()},
    };
    for (const auto& r : rows) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        line->addWidget(ChatStyle::label(QStringLiteral("•"), appFont(14), ChatStyle::grey(), panel), 0, Qt::AlignTop);
        // One arg() call with all the values replaces the markers in a single pass, so a percent
        // sign followed by a digit in a text is not replaced again.
        auto* text = new RichTextBlock(QStringLiteral("<span style=\"color:%1\"><b>%2</b>%3</span>")
                                           .arg(grey, r.leadIn.toHtmlEscaped(), r.body),
                                       appFont(14), panel);
        // The image name must equal the source in the image tag above. The pixmap is drawn in a
        // fixed colour, so each palette change needs a new one under the same name.
        followPalette(text, [text] {
            text->addImage(QStringLiteral("symbol:paperclip"),
                           ChatStyle::symbol(QStringLiteral("paperclip"), ChatStyle::primaryText(), 12, text->devicePixelRatioF()));
        });
        line->addWidget(text, 1, Qt::AlignTop);
        bullets->addLayout(line);
    }
    column->addLayout(bullets);
    return panel;
}

QWidget* ChatView::makeBanner()
{
    auto* outer = new QWidget(mainColumn_);
    auto* outerRow = new QHBoxLayout(outer);
    outerRow->setContentsMargins(defaultPadding, 0, defaultPadding, 0);
    auto* card = new BannerCard(outer);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(defaultPadding, 8, defaultPadding, 8);
    row->setSpacing(defaultSpacing);
    auto* icon = new QLabel(card);
    // The orange is the same in both appearances, so this icon need not follow the palette.
    icon->setPixmap(ChatStyle::symbol(QStringLiteral("exclamationmark.triangle.fill"), QColor(255, 149, 0), 12, devicePixelRatioF()));
    row->addWidget(icon);
    QFont system = QGuiApplication::font();
    system.setPixelSize(12);
    auto* text = ChatStyle::label(QStringLiteral("Heads up! This chat's context is too large."), system, &ChatStyle::secondaryText, card);
    row->addWidget(text);
    QFont medium = system;
    medium.setWeight(QFont::Medium);
    bannerNewChat_ = new TextButton(QStringLiteral("New Chat"), medium, card);
    connect(bannerNewChat_, &QAbstractButton::clicked, controller_, &ChatController::newChat);
    row->addWidget(bannerNewChat_);
    row->addStretch(1);
    outerRow->addWidget(card);
    return outer;
}

QWidget* ChatView::makeInputArea()
{
    auto* area = new QWidget(mainColumn_);
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(defaultPadding, 10, defaultPadding, defaultPadding);
    column->setSpacing(3);

    chipsRow_ = new QWidget(area);
    auto* chips = new QHBoxLayout(chipsRow_);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setSpacing(defaultSpacing);
    // A clear, disabled copy of the paperclip so the chips start where the editor does.
    auto* spacer = new SymbolButton(QStringLiteral("paperclip"), 16, QMargins(2, 2, 2, 2), textColour, chipsRow_);
    spacer->setEnabled(false);
    spacer->setInvisible(true);
    chips->addWidget(spacer);
    auto* strip = new QScrollArea(chipsRow_);
    strip->setFrameShape(QFrame::NoFrame);
    // The strip has a fixed height and no scroll bars, so many attachments neither widen the
    // screen nor push the editor down.
    strip->setFixedHeight(30);
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setWidgetResizable(true);
    strip->viewport()->setAutoFillBackground(false);
    auto* stripContent = new QWidget(strip);
    stripContent->setAutoFillBackground(false);
    chipsLayout_ = new QHBoxLayout(stripContent);
    chipsLayout_->setContentsMargins(0, 0, 0, 0);
    chipsLayout_->setSpacing(defaultSpacing);
    // This stretch holds the chips to the left and must stay the last item: rebuildChips removes
    // everything before it.
    chipsLayout_->addStretch(1);
    strip->setWidget(stripContent);
    chips->addWidget(strip, 1);
    column->addWidget(chipsRow_);

    auto* inputRow = new QHBoxLayout;
    inputRow->setSpacing(defaultSpacing);
    paperclip_ = new SymbolButton(QStringLiteral("paperclip"), 16, QMargins(2, 2, 2, 2), textColour, area);
    connect(paperclip_, &QAbstractButton::clicked, this, &ChatView::showOpenPanel);
    inputRow->addWidget(paperclip_, 0, Qt::AlignVCenter);

    editorBox_ = new EditorBox(area);
    // Only the starting height; from then on heightEase_ sets it as the text grows or shrinks.
    editorBox_->setFixedHeight(controller_->textEditorHeight());
    auto* boxLayout = new QVBoxLayout(editorBox_);
    boxLayout->setContentsMargins(8, 8, 8, 8);
    editor_ = new KeyboardResponsiveTextEditor(editorBox_);
    editor_->setObjectName(QStringLiteral("chatEditor"));
    boxLayout->addWidget(editor_);
    placeholder_ = ChatStyle::label(QStringLiteral("Chat with Orbiquell"), appFont(12), ChatStyle::grey(), editorBox_);
    // The placeholder lies over the editor, outside the box's layout, and has to let clicks
    // through to it.
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeholder_->move(14, 8);
    placeholder_->adjustSize();
    inputRow->addWidget(editorBox_, 1);

    send_ = new SymbolButton(QStringLiteral("paperplane"), 16, QMargins(2, 2, 2, 2), textColour, area);
    connect(send_, &QAbstractButton::clicked, controller_, &ChatController::sendMessage);
    inputRow->addWidget(send_, 0, Qt::AlignVCenter);
    column->addLayout(inputRow);

    // Typing, the placeholder state and focus go straight to the controller, whose signals then
    // update the rest of the screen.
    connect(editor_, &KeyboardResponsiveTextEditor::textEdited, controller_, &ChatController::setMessageText);
    connect(editor_, &KeyboardResponsiveTextEditor::isPlaceholderVisibleEdited, controller_,
            &ChatController::setIsPlaceholderVisible);
    connect(editor_, &KeyboardResponsiveTextEditor::focusChanged, controller_, &ChatController::setIsTextFieldFocused);
    return area;
}

void ChatView::syncRows()
{
    // A row is kept for its message (a reply's page survives its growing text). Ids need not be
    // unique in a stored chat, so rows are matched by id in order, and every row no message
    // claims goes: none of a closed chat may stay behind.
    QHash<QUuid, QList<MessageRow*>> unclaimed;
    for (MessageRow* row : std::as_const(rows_))
        unclaimed[row->message().id].append(row);
    QList<MessageRow*> next;
    int index = 0;
    for (const ChatMessage& message : viewModel_->chatMessages()) {
        MessageRow* row = nullptr;
        // Rows sharing an id are handed out in their old order. With rows r1, r2, r3 for ids A, B,
        // A, the first A gets r1 and the second r3; if only one A is left, r2 and r3 stay
        // unclaimed and are deleted below.
        if (auto same = unclaimed.find(message.id); same != unclaimed.end() && !same->isEmpty())
            row = same->takeFirst();
        if (row)
            row->setMessage(message);
        else
            row = new MessageRow(message, controller_->streamingMessageId(), listContent_);
        // Rows stand in message order, before the closing stretch.
        if (listColumn_->indexOf(row) != index + 1)
            listColumn_->insertWidget(index + 1, row);
        next.append(row);
        ++index;
    }
    // Until rows_ is replaced just below, it still points to the deleted rows, so nothing may walk
    // it in between.
    for (const QList<MessageRow*>& gone : std::as_const(unclaimed))
        qDeleteAll(gone);
    rows_ = next;
    // Whether the introduction shows depends on the chat being empty, which may just have changed.
    refresh();
}

QList<MessageRow*> ChatView::rows() const
{
    QList<MessageRow*> out;
    // Reads the layout, not rows_, so the result is in screen order. The introduction fails the
    // cast, and the stretch has no widget at all.
    for (int i = 0; i < listColumn_->count(); ++i) {
        if (auto* row = qobject_cast<MessageRow*>(listColumn_->itemAt(i)->widget()))
            out.append(row);
    }
    return out;
}

void ChatView::rebuildChips()
{
    // Stops at one item to leave the closing stretch. takeAt gives up only the layout item, so the
    // chip and its item are deleted separately.
    while (chipsLayout_->count() > 1) {
        QLayoutItem* item = chipsLayout_->takeAt(0);
        delete item->widget();
        delete item;
    }
    const QList<SelectedFile>& files = viewModel_->selectedFiles();
    int at = 0;
    for (const SelectedFile& file : files) {
        ChatController* c = controller_;
        // The path is copied because `files` refers to the view model's own list, which changes
        // when an attachment is removed.
        const QString path = file.path;
        auto* chip = new AttachmentChip(file.name, [c, path] { c->removeAttachment(path); }, chipsLayout_->parentWidget());
        chipsLayout_->insertWidget(at++, chip);
    }
    chipsRow_->setVisible(!files.isEmpty());
    // New remove buttons start out enabled; refresh disables them when the input area is blocked.
    refresh();
}

QList<QAbstractButton*> ChatView::chipRemoveButtons() const
{
    QList<QAbstractButton*> out;
    for (int i = 0; i < chipsLayout_->count(); ++i) {
        // AttachmentChip does not declare Q_OBJECT, so qobject_cast cannot be used here. The
        // stretch has no widget and yields null.
        if (auto* chip = dynamic_cast<AttachmentChip*>(chipsLayout_->itemAt(i)->widget()))
            out.append(chip->removeButton);
    }
    return out;
}

QStringList ChatView::chipNames() const
{
    QStringList out;
    for (int i = 0; i < chipsLayout_->count(); ++i) {
        if (auto* chip = dynamic_cast<AttachmentChip*>(chipsLayout_->itemAt(i)->widget()))
            out.append(chip->nameLabel->text());
    }
    return out;
}

void ChatView::rebuildErrorLayer()
{
    const OptionalErrorType error = controller_->chatError();
    // Leaves the card alone when it already shows this error, or when there is neither an error
    // nor a card, so a repeated signal does not rebuild it.
    if (error == shownError_ && (errorLayer_ != nullptr) == error.has_value())
        return;
    shownError_ = error;
    delete errorLayer_;
    // placeLayers tests this pointer, so it must not go on pointing to the deleted layer.
    errorLayer_ = nullptr;
    if (error) {
        ChatController* c = controller_;
        const ErrorType kind = *error;
        errorLayer_ = new ErrorLayer(kind, [c, kind] { c->performErrorAction(kind); }, this);
        errorLayer_->setObjectName(QStringLiteral("chatErrorLayer"));
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        errorLayer_->show();
    }
    placeLayers();
    // The editor turns read-only with an error and writable again without one, which refresh sets.
    refresh();
}

void ChatView::refresh()
{
    // Everything is worked out afresh from the controller and the view model, so any change may
    // call this, and calling it twice gives the same widget states.
    ChatController& c = *controller_;
    const bool tooLarge = c.isContextTooLarge();
    const bool receiving = c.isReceivingMessage();
    const bool areaDisabled = tooLarge || receiving;

    introduction_->setVisible(viewModel_->chatMessages().isEmpty() && !c.savedChatExists());
    banner_->setVisible(tooLarge);
    // The attachment limit blocks only the paperclip; text can still be sent, and waiting files
    // can still be removed.
    paperclip_->setEnabled(!areaDisabled && !c.isAttachmentLimitReached());
    for (QAbstractButton* remove : chipRemoveButtons())
        remove->setEnabled(!areaDisabled);
    // Spaces and line breaks alone do not count as a message: "  \n" trims to nothing and leaves
    // the button disabled.
    send_->setEnabled(!areaDisabled && !c.messageText().trimmed().isEmpty());
    // The editor stays focusable while the area is disabled, so a reply's end finds it focused;
    // it is read-only while an error is shown or the chat is too large.
    editor_->setIsDisabled(c.chatError().has_value() || tooLarge);
    placeholder_->setVisible(c.isPlaceholderVisible());
    inputArea_->setProperty("disabledArea", areaDisabled);
    applyTopBarVisibility(true);
}

void ChatView::remeasureEditor()
{
    // The same text wraps into more lines in a narrower box, so the height is measured for the
    // box's present width.
    const int height = EditorHeight::forText(controller_->messageText(), editorBox_->width());
    // The controller gets the final height at once, while the box takes 100 ms to reach it.
    controller_->setTextEditorHeight(height);
    // The right height is enough only when no ease is running. In an ease from 40 to 80 the box
    // may be passing 60 just as the text comes to need 60; without the second test it would go on
    // to 80.
    if (editorBox_->height() == height && !heightEase_->state())
        return;
    heightEase_->stop();
    heightEase_->setStartValue(editorBox_->height());
    heightEase_->setEndValue(height);
    heightEase_->start();
}

void ChatView::applyTopBarVisibility(bool animated)
{
    const bool show = controller_->shouldShowTopBar();
    // An animated call for the state already chosen leaves a running fade alone. An unanimated one
    // also checks the opacity, so it can end a fade that has not finished.
    if (show == topBarShown_ && (animated || topBarOpacity_->opacity() == (show ? 1.0 : 0.0)))
        return;
    topBarShown_ = show;
    // A hidden bar lets clicks through to the list below it.
    topBar_->setAttribute(Qt::WA_TransparentForMouseEvents, !show);
    if (!animated) {
        // A fade left running would overwrite the opacity with its next value.
        topBarFade_->stop();
        topBarOpacity_->setOpacity(show ? 1.0 : 0.0);
        return;
    }
    topBarFade_->stop();
    // Starting from the present opacity lets a fade turn round halfway without a flash.
    topBarFade_->setStartValue(topBarOpacity_->opacity());
    topBarFade_->setEndValue(show ? 1.0 : 0.0);
    topBarFade_->start();
}

qreal ChatView::topBarOpacity() const { return topBarOpacity_->opacity(); }

// The name has to match the dialogName given in showOpenPanel, or the open dialog is not found.
QFileDialog* ChatView::openPanel() const { return FileChooser::shownDialog(this, QStringLiteral("openPanel")); }

void ChatView::applyAppearance()
{
    const ColorScheme scheme = colorSchemeFor(palette());
    // The wordmark is a pixmap chosen for the light or dark scheme, so it cannot follow the
    // palette by itself.
    logo_->setPixmap(wordmarkPixmap(scheme, 19.5, devicePixelRatioF()));
    logo_->setProperty("scheme", scheme == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light"));
    // No layout sizes this label, so it takes the pixmap's size here, and placeLayers then centres
    // it by that size.
    logo_->adjustSize();
    placeLayers();
}

QAbstractButton* ChatView::topBarButton(const QString& systemName) const
{
    // Only the top bar is searched, by the symbol name the button was made with, such as
    // "plus.bubble"; the banner's button is of another class and is not found.
    for (TopBarButton* button : topBar_->findChildren<TopBarButton*>()) {
        if (button->systemName() == systemName)
            return button;
    }
    return nullptr;
}

void ChatView::placeLayers()
{
    // Leaves while the screen is still being built; the wordmark, the error layer and the model
    // card are tested one by one below for the same reason.
    if (!mainColumn_ || !topBar_)
        return;
    mainColumn_->setGeometry(rect());
    topBar_->setGeometry(0, 0, width(), topBar_->sizeHint().height());
    if (logo_)
        logo_->move((topBar_->width() - logo_->width()) / 2, (topBar_->height() - logo_->height()) / 2);
    // Front to back: the model card, the top bar, the error layer, the main column.
    if (errorLayer_) {
        // raise() puts a widget in front of its siblings, so the calls go from back to front: the
        // error layer, the top bar, then the model card. In another order the error layer would
        // cover the bar's buttons.
        errorLayer_->setGeometry(rect());
        errorLayer_->raise();
    }
    topBar_->raise();
    if (tooltipOverlay_) {
        tooltipOverlay_->setGeometry(rect());
        tooltipOverlay_->raise();
    }
}

void ChatView::showOpenPanel()
{
    FileChooserRequest request;
    request.mode = FileChooserRequest::Mode::openFiles;
    request.title = QStringLiteral("Attach images");
    request.filterName = QStringLiteral("Images");
    request.patterns = {QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"), QStringLiteral("*.png"), QStringLiteral("*.heic"),
                        QStringLiteral("*.heif")};
    request.folderKey = QString::fromLatin1(PrefKey::chatOpenFolder);
    request.dialogName = QStringLiteral("openPanel");
    // The answer may come after the screen and its controller are gone; the guarded pointer is
    // null by then.
    QPointer<ChatController> c(controller_);
    // Places that are no local files are left out, as any other file the chat cannot take.
    FileChooser::choose(this, request, this, [c](const FileChoice& choice) {
        // An empty choice is passed on too, with false as the first argument, so the controller
        // hears that nothing was picked.
        if (c)
            c->handlePickedFiles(!choice.isEmpty(), choice.paths);
    });
}

void ChatView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only showing by the program counts as appearing; a window brought back by the system does
    // not. hideEvent uses the same test, so appear and disappear stay paired.
    if (!event->spontaneous()) {
        controller_->appear();
        // The first frame shows the top bar as the appearance left it: no fade in from nothing.
        if (!shownOnce_)
            applyTopBarVisibility(false);
        shownOnce_ = true;
    }
    placeLayers();
    // The page of the next reply with math loads while the user reads and types.
    AssistantMarkdownMathView::prepareSparePages(this, 1);
}

void ChatView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        controller_->disappear();
}

void ChatView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Each step of the width animation resizes the screen and so comes through here, which keeps
    // the bar, wordmark and cards in place while it widens.
    placeLayers();
}

void ChatView::mousePressEvent(QMouseEvent* event)
{
    // A click that no control took gives up the editor's focus.
    controller_->setIsTextFieldFocused(false);
    QWidget::mousePressEvent(event);
}

void ChatView::changeEvent(QEvent* event)
{
    // Palette events can arrive before makeTopBar has created the wordmark, hence the test. The
    // colours bound elsewhere need nothing here.
    if (event->type() == QEvent::PaletteChange && logo_)
        applyAppearance();
    QWidget::changeEvent(event);
}
