/*
 * Shows the model in use as a label and lets the user pick another from a popup of cloud and local
 * models. The choice itself is kept outside the view: the cloud model in ModelService, the local
 * model's name and the local switch in Preferences. A click on a row writes there and closes the
 * menu; change signals from both lead to refresh(), which resizes the label and rebuilds a visible
 * menu. Rows are thrown away at each rebuild, so state that must outlast them, such as the open
 * local section, is held by ModelSelectorView. setIsMenuPresented() is the one place that opens
 * and closes the menu.
 */
#include "chat/ModelSelectorView.h"

#include "kit/AppFont.h"
#include "kit/Palette.h"
#include "chat/ChatStyle.h"
#include "platform/Preferences.h"
#include "services/LocalLLMService.h"
#include "services/ModelService.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// Shared by the cloud rows, the local rows and the empty state, so the menu keeps its width
// whichever of them it shows.
constexpr int rowWidth = 220;

// Grey hover fill of the menu's rows and of the local header's chevron.
QColor menuHoverFill()
{
    QColor c = ChatStyle::grey();
    c.setAlphaF(currentAppearance() == Appearance::dark ? 0.2 : 0.1);
    return c;
}

void fillRounded(QPainter& painter, const QRectF& rect, qreal radius, const QColor& colour)
{
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, colour);
}

// The symbol is drawn once, in the colour and pixel ratio of this moment. The frame may be wider
// than the symbol, which is centred in it, so that texts beside different symbols line up. Mouse
// events pass through to the button below, which would otherwise miss clicks and moves over the
// symbol.
QLabel* symbolLabel(const QString& name, int size, int frameWidth, const QColor& colour, QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setPixmap(ChatStyle::symbol(name, colour, size, parent->devicePixelRatioF()));
    l->setFixedWidth(frameWidth);
    l->setAlignment(Qt::AlignCenter);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}

// The header of the local section: "Local Models", a gap and a chevron that shows whether the
// section is open; a click opens or closes it.
class LocalModelsHeader : public QAbstractButton {
public:
    LocalModelsHeader(ModelSelectorView& selector, QWidget* parent) : QAbstractButton(parent), selector_(selector)
    {
        setFocusPolicy(Qt::NoFocus);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 0, 8, 0);
        QFont bold = appFont(10, QFont::Bold);
        auto* title = ChatStyle::label(QStringLiteral("Local Models"), bold, &ChatStyle::secondaryText, this);
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(title);
        row->addStretch(1);
        chevron_ = new QLabel(this);
        chevron_->setFixedSize(16, 16);
        chevron_->setAlignment(Qt::AlignCenter);
        // Two pixels of margin at the bottom leave 14 of the 16 for centring, which lifts the
        // chevron by one pixel.
        chevron_->setContentsMargins(0, 0, 0, 2);
        chevron_->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The direction is fixed when the header is made. A click changes the selector's state,
        // and the rebuild that follows makes a new header with the other chevron.
        chevron_->setPixmap(ChatStyle::symbol(selector.showLocalModels() ? QStringLiteral("chevron.down")
                                                                         : QStringLiteral("chevron.right"),
                                              ChatStyle::secondaryText(), 8, devicePixelRatioF()));
        row->addWidget(chevron_);
        connect(this, &QAbstractButton::clicked, this, [this] { selector_.setShowLocalModels(!selector_.showLocalModels()); });
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The hover flag is read from the selector and not kept here, so a header made by a
        // rebuild under a resting pointer is painted as hovered from the start.
        if (!selector_.localModelsHeaderHovered())
            return;
        QPainter painter(this);
        fillRounded(painter, QRectF(chevron_->geometry()), 4, menuHoverFill());
    }
    void enterEvent(QEnterEvent*) override { selector_.setLocalModelsHeaderHovered(true); }
    void leaveEvent(QEvent*) override { selector_.setLocalModelsHeaderHovered(false); }

private:
    ModelSelectorView& selector_;
    QLabel* chevron_;
};

}  // namespace

// The label in the top bar: "brain", the model's name and "chevron.down", on a rounded fill
// that turns grey under the pointer.
class SelectorLabel : public QAbstractButton {
public:
    explicit SelectorLabel(ModelSelectorView& selector) : QAbstractButton(&selector), selector_(selector)
    {
        setFocusPolicy(Qt::NoFocus);
        setFont(appFont(11));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        const int text = metrics.horizontalAdvance(selector_.labelText());
        // The sum follows paintEvent() from left to right: margin 8, brain frame 14, gap 8, text,
        // gap 8, chevron 8, margin 8. A text 60 wide gives 114, with the text at x 30 and the
        // chevron from 98 to 106. Change both methods together, or the text and chevron will no
        // longer fit the label.
        return {8 + 14 + 8 + text + 8 + 8 + 8, qMax(metrics.height(), 14) + 8};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor hover = ChatStyle::grey();
        hover.setAlphaF(0.2);
        fillRounded(painter, box, 6, selector_.isHovered() ? hover : Color::appBackground());
        const QColor secondary = ChatStyle::secondaryText();
        const qreal ratio = devicePixelRatioF();
        const int midY = height() / 2;
        int x = 8;
        const QPixmap brain = ChatStyle::symbol(QStringLiteral("brain"), secondary, 10, ratio);
        // The brain is 10 pixels in a frame of 14, hence 2 to the right, and half its size above
        // the middle.
        painter.drawPixmap(x + 2, midY - 5, brain);
        x += 14 + 8;
        const QFontMetrics metrics(font());
        const QString text = selector_.labelText();
        painter.setFont(font());
        painter.setPen(secondary);
        painter.drawText(QRect(x, 0, metrics.horizontalAdvance(text), height()), Qt::AlignVCenter | Qt::AlignLeft, text);
        x += metrics.horizontalAdvance(text) + 8;
        painter.drawPixmap(x, midY - 4, ChatStyle::symbol(QStringLiteral("chevron.down"), secondary, 8, ratio));
    }
    void enterEvent(QEnterEvent*) override
    {
        selector_.isHovered_ = true;
        update();
    }
    void leaveEvent(QEvent*) override
    {
        selector_.isHovered_ = false;
        update();
    }

private:
    ModelSelectorView& selector_;
};

ModelMenuRow::ModelMenuRow(const QString& symbolName, const QString& title, bool checked, QWidget* parent)
    : QAbstractButton(parent), checked_(checked)
{
    setObjectName(QStringLiteral("modelRow"));
    setFocusPolicy(Qt::NoFocus);
    // Without tracking, move events come only while a button is held down, and the row could not
    // tell when the pointer passes on or off its symbol.
    setMouseTracking(true);
    setFixedWidth(rowWidth);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 5, 8, 5);
    symbol_ = symbolLabel(symbolName, 10, 14, ChatStyle::secondaryText(), this);
    row->addWidget(symbol_);
    title_ = ChatStyle::label(title, appFont(12), &ChatStyle::primaryText, this);
    title_->setWordWrap(true);
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(title_, 1);
    row->addSpacing(10);
    auto* check = symbolLabel(QStringLiteral("checkmark"), 10, 10, ChatStyle::primaryText(), this);
    // A hidden widget takes no room in the layout, so an unchecked row leaves that width to its
    // title, which wraps and makes the row taller when it is too long.
    check->setVisible(checked);
    row->addWidget(check);
}

QString ModelMenuRow::title() const { return title_->text(); }

QRect ModelMenuRow::symbolFrame() const { return symbol_->geometry(); }

void ModelMenuRow::paintEvent(QPaintEvent*)
{
    if (!isHovered_)
        return;
    QPainter painter(this);
    fillRounded(painter, QRectF(rect()), 4, menuHoverFill());
}

void ModelMenuRow::enterEvent(QEnterEvent* event)
{
    isHovered_ = true;
    update();
    // The pointer can enter the row right on the symbol, so this is tested at once and not left to
    // the next move.
    setSymbolHovered(symbolFrame().contains(event->position().toPoint()));
}

void ModelMenuRow::leaveEvent(QEvent*)
{
    isHovered_ = false;
    update();
    // No more moves arrive once the pointer is outside, so the symbol's hover has to end here as
    // well.
    setSymbolHovered(false);
}

void ModelMenuRow::mouseMoveEvent(QMouseEvent* event)
{
    setSymbolHovered(symbolFrame().contains(event->position().toPoint()));
    QAbstractButton::mouseMoveEvent(event);
}

void ModelMenuRow::setSymbolHovered(bool inside)
{
    // Moves come in a stream, but the signal is sent just when the pointer crosses the symbol's
    // edge. The new value is stored before the signal, so a handler that leads back here finds it
    // settled.
    if (inside == symbolHovered_)
        return;
    symbolHovered_ = inside;
    emit symbolHoverChanged(inside);
}

ModelMenu::ModelMenu(ModelSelectorView& selector) : QWidget(&selector, Qt::Popup), selector_(selector)
{
    setObjectName(QStringLiteral("modelMenu"));
    // One menu serves the view for its whole life: closing hides it, and the next opening fills it
    // again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(2, 4, 2, 2);
    column_->setSpacing(8);
    // The popup follows the size its layout asks for, so it grows and shrinks as the local section
    // opens or closes and as model lists change.
    column_->setSizeConstraint(QLayout::SetFixedSize);
    setMinimumWidth(180);
    rebuild();
}

void ModelMenu::rebuild()
{
    // Rows are made anew from the current state, like the rest of the chat's views.
    while (QLayoutItem* item = column_->takeAt(0)) {
        // A rebuild can start inside the click handler of a row or of the local header. Deleting
        // that widget at once would destroy the button, and the model captured by its handler,
        // while they are in use, so deletion waits for the event loop. The layout item has been
        // handed over by takeAt() and is not in use, so it goes directly.
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    // The widgets behind these pointers are on their way out. Those of optional parts stay null
    // unless that part is built again below, so users of them must test for null.
    cloudRows_.clear();
    localRows_.clear();
    localHeader_ = nullptr;
    emptyState_ = nullptr;
    divider_ = nullptr;

    ModelService& service = selector_.modelService();
    auto* cloud = new QWidget(this);
    auto* cloudColumn = new QVBoxLayout(cloud);
    cloudColumn->setContentsMargins(0, 0, 0, 4);
    cloudColumn->setSpacing(2);
    auto* header = ChatStyle::label(QStringLiteral("Cloud Models"), appFont(10, QFont::Bold), &ChatStyle::secondaryText, cloud);
    header->setContentsMargins(10, 6, 0, 2);
    cloudColumn->addWidget(header);
    if (service.availableModels().isEmpty()) {
        emptyState_ = new QWidget(cloud);
        emptyState_->setFixedWidth(rowWidth);
        auto* empty = new QVBoxLayout(emptyState_);
        empty->setContentsMargins(0, 16, 0, 16);
        empty->setSpacing(4);
        auto* icon = symbolLabel(QStringLiteral("exclamationmark.triangle"), 14, rowWidth, ChatStyle::secondaryText(), emptyState_);
        empty->addWidget(icon, 0, Qt::AlignHCenter);
        auto* title = ChatStyle::label(QStringLiteral("Cloud models unavailable"), appFont(11), &ChatStyle::secondaryText, emptyState_);
        empty->addWidget(title, 0, Qt::AlignHCenter);
        QColor faint = ChatStyle::secondaryText();
        faint.setAlphaF(faint.alphaF() * 0.7);
        auto* hint = ChatStyle::label(QStringLiteral("Check your connection or use local models"), appFont(9), faint, emptyState_);
        hint->setAlignment(Qt::AlignHCenter);
        hint->setWordWrap(true);
        empty->addWidget(hint);
        cloudColumn->addWidget(emptyState_, 0, Qt::AlignHCenter);
    } else {
        const bool local = selector_.useLocalLLM();
        const std::optional<AIModel>& selected = service.selectedModel();
        for (const AIModel& model : service.availableModels()) {
            // The service may still hold a selected cloud model while local use is on. No cloud
            // row is checked then, which leaves the check mark to the local list.
            const bool checked = !local && selected && selected->id == model.id;
            auto* row = new ModelMenuRow(ChatStyle::catalogueSymbol(model.config.icon),
                                         ModelSelectorView::providerDisplayName(model), checked, cloud);
            // The model is captured by value: the service's list may be replaced while the row is
            // on screen.
            connect(row, &QAbstractButton::clicked, this, [this, model] { selector_.selectCloudModel(model); });
            connect(row, &ModelMenuRow::symbolHoverChanged, this, [this, row, model](bool inside) {
                const QRect frame = row->symbolFrame();
                // The symbol's frame is relative to its row, and the row sits inside a nested
                // column. mapTo() adds up these offsets, so the selector receives the frame in the
                // menu's coordinates.
                selector_.iconHoverChanged(inside, QRectF(row->mapTo(this, frame.topLeft()), frame.size()), model);
            });
            cloudColumn->addWidget(row);
            cloudRows_.append(row);
        }
    }
    column_->addWidget(cloud);

    const QStringList& names = selector_.availableLocalModels();
    // Without local models the menu has neither divider nor local header, and localHeader_ stays
    // null.
    if (!names.isEmpty()) {
        divider_ = new QWidget(this);
        auto* dividerRow = new QHBoxLayout(divider_);
        dividerRow->setContentsMargins(8, 0, 8, 0);
        auto* line = new QFrame(divider_);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Plain);
        QPalette p = line->palette();
        QColor lineColour = ChatStyle::grey();
        lineColour.setAlphaF(0.3);
        p.setColor(QPalette::WindowText, lineColour);
        line->setPalette(p);
        dividerRow->addWidget(line);
        column_->addWidget(divider_);

        auto* localSection = new QWidget(this);
        auto* localColumn = new QVBoxLayout(localSection);
        localColumn->setContentsMargins(0, 0, 0, 0);
        localHeader_ = new LocalModelsHeader(selector_, localSection);
        localColumn->addWidget(localHeader_);
        // When the section is closed its rows are not created at all, so localRows_ is empty even
        // though local models are known.
        if (selector_.showLocalModels()) {
            auto* list = new QWidget(localSection);
            auto* listColumn = new QVBoxLayout(list);
            listColumn->setContentsMargins(0, 0, 0, 4);
            listColumn->setSpacing(2);
            const bool local = selector_.useLocalLLM();
            const QString chosen = selector_.selectedLocalModel();
            for (const QString& name : names) {
                auto* row = new ModelMenuRow(QStringLiteral("desktopcomputer"), name, local && chosen == name, list);
                connect(row, &QAbstractButton::clicked, this, [this, name] { selector_.selectLocalModel(name); });
                listColumn->addWidget(row);
                localRows_.append(row);
            }
            localColumn->addWidget(list);
        }
        column_->addWidget(localSection);
    }
}

void ModelMenu::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Color::appBackground());
    painter.setPen(Color::cardBorder());
    // A line one pixel wide is centred on its coordinates, so the half-pixel inset puts the border
    // on whole pixels just inside the widget.
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void ModelMenu::hideEvent(QHideEvent* event)
{
    // When the hiding came from setIsMenuPresented(false) itself, the call below finds the state
    // already stored and returns at once. When the popup was closed from outside, it does the
    // clearing up and sends the signals.
    QWidget::hideEvent(event);
    // The window system may close the popup (a click outside it).
    selector_.setIsMenuPresented(false);
}

ModelSelectorView::ModelSelectorView(QWidget* parent)
    : ModelSelectorView(ModelService::shared(), LocalLLMService::shared(), parent)
{
}

ModelSelectorView::ModelSelectorView(ModelService& modelService, LocalLLMService& localService, QWidget* parent)
    : QWidget(parent), modelService_(modelService), localService_(localService)
{
    // This may write a preference, so it runs before the connections are made. refresh() uses both
    // label_ and menu_ without testing them, which is why both are also created before anything is
    // connected to it.
    writeShownDefaultWhenLocalIsOn();
    label_ = new SelectorLabel(*this);
    label_->setObjectName(QStringLiteral("modelSelectorLabel"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(label_, 0, Qt::AlignCenter);
    setMinimumWidth(frameWidth);
    menu_ = new ModelMenu(*this);
    connect(label_, &QAbstractButton::clicked, this, &ModelSelectorView::openMenu);
    connect(&modelService_, &ModelService::selectedModelChanged, this, &ModelSelectorView::refresh);
    connect(&modelService_, &ModelService::availableModelsChanged, this, &ModelSelectorView::refresh);
    connect(&Preferences::shared(), &Preferences::changed, this, &ModelSelectorView::preferenceChanged);
}

ModelSelectorView::~ModelSelectorView()
{
    // The open flag lives in the service and not in this view, so it would stay set if the view
    // went away with its menu open.
    if (isMenuPresented_)
        modelService_.setIsModelSelectorOpen(false);
}

void ModelSelectorView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The first showing fetches the local models, so that a stored name missing from them is
    // replaced before the menu is ever opened. Later showings rely on the fetch in openMenu().
    if (!fetchedOnShow_) {
        fetchedOnShow_ = true;
        fetchLocalModels();
    }
}

void ModelSelectorView::setIsMenuPresented(bool presented)
{
    if (presented == isMenuPresented_)
        return;
    // Stored before the menu is touched, because hide() runs the menu's hideEvent(), which calls
    // this method again. The test above then ends the nested call, and the signals go out once.
    isMenuPresented_ = presented;
    if (presented) {
        menu_->rebuild();
        menu_->adjustSize();
        // Centred under the label with a gap of 4, which needs the menu's final width and so comes
        // after the rebuild and adjustSize(). A label 120 wide and a menu 224 wide give 60 - 112 =
        // -52, so the menu starts 52 pixels left of the label.
        const QPoint below = label_->mapToGlobal(QPoint(label_->width() / 2 - menu_->width() / 2, label_->height() + 4));
        menu_->move(below);
        menu_->show();
    } else {
        if (menu_->isVisible())
            menu_->hide();
        // The pointer cannot rest on a row's symbol once the menu is gone.
        if (modelService_.hoveredModel()) {
            modelService_.setHoveredModel(std::nullopt);
            modelService_.setTooltipPosition(std::nullopt);
        }
    }
    modelService_.setIsModelSelectorOpen(presented);
    emit stateChanged();
    if (!presented)
        emit menuClosed();
}

bool ModelSelectorView::useLocalLLM() const { return Preferences::shared().boolValue(QLatin1String(PrefKey::useLocalLLM), false); }

void ModelSelectorView::setUseLocalLLM(bool on) { Preferences::shared().setValue(QLatin1String(PrefKey::useLocalLLM), on); }

// An absent key gives the default name, so the result does not show whether a name was ever
// stored. Code that needs to know asks contains().
QString ModelSelectorView::selectedLocalModel() const
{
    return Preferences::shared().stringValue(QLatin1String(PrefKey::selectedModel), QLatin1String(defaultLocalModel));
}

void ModelSelectorView::setSelectedLocalModel(const QString& name)
{
    Preferences::shared().setValue(QLatin1String(PrefKey::selectedModel), name);
}

void ModelSelectorView::setShowLocalModels(bool show)
{
    showLocalModels_ = show;
    refresh();
}

void ModelSelectorView::setLocalModelsHeaderHovered(bool hovered)
{
    localModelsHeaderHovered_ = hovered;
    // Repainting the header is enough here. A refresh() would replace the header under the pointer
    // each time it is entered or left.
    if (menu_->localModelsHeader())
        menu_->localModelsHeader()->update();
}

QString ModelSelectorView::labelText() const
{
    const QString local = selectedLocalModel();
    // Local use with an empty stored name falls through to the cloud model's name, and while no
    // cloud model is selected either, the label says that it is loading.
    if (useLocalLLM() && !local.isEmpty())
        return local;
    if (!modelService_.selectedModel())
        return QStringLiteral("Loading...");
    return modelService_.selectedModel()->config.shortDisplayName;
}

void ModelSelectorView::openMenu()
{
    // The menu opens at once with the lists already known. Newer lists arrive through refresh(),
    // which rebuilds the menu while it is visible.
    setIsMenuPresented(true);
    fetchLocalModels();
    modelService_.refreshModels();
}

void ModelSelectorView::fetchLocalModels()
{
    // The answer may come after this view is destroyed. The QPointer is null by then, and it is
    // tested both when the answer arrives and when it is applied.
    QPointer<ModelSelectorView> self(this);
    localService_.fetchModels([self](const QStringList& names) {
        if (!self)
            return;
        // Applied at a later turn of the event loop, in the order the answers came.
        QMetaObject::invokeMethod(
            self, [self, names] { if (self) self->applyLocalModels(names); }, Qt::QueuedConnection);
    });
}

void ModelSelectorView::applyLocalModels(const QStringList& names)
{
    // The list is stored first because writing the preference below can already rebuild the menu,
    // which should show the new names. A stored name that is not among them gives way to the
    // first: "a" with the answer "b", "c" becomes "b". An empty answer leaves the stored name
    // alone, so it comes back into use when the models do.
    availableLocalModels_ = names;
    if (!names.isEmpty() && !names.contains(selectedLocalModel()))
        setSelectedLocalModel(names.first());
    refresh();
}

QString ModelSelectorView::providerDisplayName(const AIModel& model)
{
    // Compared in lower case, so "OpenAI" and "openai" get the same prefix. An unlisted provider
    // yields the plain display name.
    const QString provider = model.config.provider.toLower();
    if (provider == QLatin1String("google"))
        return QStringLiteral("Google ") + model.config.displayName;
    if (provider == QLatin1String("openai"))
        return QStringLiteral("OpenAI ") + model.config.displayName;
    if (provider == QLatin1String("anthropic"))
        return QStringLiteral("Anthropic ") + model.config.displayName;
    return model.config.displayName;
}

void ModelSelectorView::selectCloudModel(const AIModel& model)
{
    // The menu closes last, so receivers of stateChanged from the closing and of menuClosed
    // already see the new choice.
    setUseLocalLLM(false);
    modelService_.setSelectedModel(model);
    setIsMenuPresented(false);
}

void ModelSelectorView::selectLocalModel(const QString& name)
{
    // Switching local use on can cause the default name to be written if none is stored. The name
    // picked here is written afterwards and so wins.
    setUseLocalLLM(true);
    setSelectedLocalModel(name);
    setIsMenuPresented(false);
}

void ModelSelectorView::iconHoverChanged(bool inside, const QRectF& frame, const AIModel& model)
{
    if (inside) {
        // The tooltip is anchored at the symbol's left edge, 5 below its middle: a frame at (10,
        // 40) of size 14 by 12 gives (10, 51). The position is set before the model, so it is in
        // place once the model counts as hovered.
        modelService_.setTooltipPosition(QPointF(frame.left(), frame.center().y() + 5));
        modelService_.setHoveredModel(model);
        return;
    }
    const std::optional<AIModel>& hovered = modelService_.hoveredModel();
    // Clears only what this row has set. If another row's symbol has already reported its own
    // model, a late leave from this one must not wipe it.
    if (hovered && hovered->id == model.id) {
        modelService_.setHoveredModel(std::nullopt);
        modelService_.setTooltipPosition(std::nullopt);
    }
}

void ModelSelectorView::preferenceChanged(const QString& key)
{
    // The default is written before the refresh, so the label and the menu are rebuilt from the
    // settled preferences.
    if (key == QLatin1String(PrefKey::useLocalLLM))
        writeShownDefaultWhenLocalIsOn();
    if (key == QLatin1String(PrefKey::useLocalLLM) || key == QLatin1String(PrefKey::selectedModel))
        refresh();
}

void ModelSelectorView::writeShownDefaultWhenLocalIsOn()
{
    // The label shows the default local model while "selectedModel" was never written, but
    // sending reads an absent key as "no local model" and goes to the cloud. Writing the shown
    // default makes what the label says and where the message goes agree.
    Preferences& prefs = Preferences::shared();
    if (useLocalLLM() && !prefs.contains(QLatin1String(PrefKey::selectedModel)))
        setSelectedLocalModel(QLatin1String(defaultLocalModel));
}

void ModelSelectorView::refresh()
{
    // updateGeometry() tells the layout that the size hint changed with the text, adjustSize()
    // applies it to the label right away, and update() repaints even if the new name is just as
    // wide.
    label_->updateGeometry();
    label_->adjustSize();
    label_->update();
    // A hidden menu is left as it is, since opening it rebuilds it anyway.
    if (menu_->isVisible()) {
        menu_->rebuild();
        menu_->adjustSize();
    }
    emit stateChanged();
}
