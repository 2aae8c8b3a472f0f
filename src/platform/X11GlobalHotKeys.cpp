#include "platform/X11GlobalHotKeys.h"

#include "platform/DebugLog.h"

#include <QCoreApplication>
#include <QList>

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

struct KeyPosition {
    quint16 ansiKeyCode;
    const char* xkbName;  // the position's name in the XKB keymap
    unsigned keysym;      // the key's symbol on a US layout, for keymaps without names
};

// ANSI key positions and their XKB names (row letter + column, as every X keymap names them).
constexpr std::array<KeyPosition, 52> positions = {{
    {0, "AC01", XK_a},  {1, "AC02", XK_s},  {2, "AC03", XK_d},  {3, "AC04", XK_f},  {4, "AC06", XK_h},
    {5, "AC05", XK_g},  {6, "AB01", XK_z},  {7, "AB02", XK_x},  {8, "AB03", XK_c},  {9, "AB04", XK_v},
    {11, "AB05", XK_b}, {12, "AD01", XK_q}, {13, "AD02", XK_w}, {14, "AD03", XK_e}, {15, "AD04", XK_r},
    {16, "AD06", XK_y}, {17, "AD05", XK_t}, {18, "AE01", XK_1}, {19, "AE02", XK_2}, {20, "AE03", XK_3},
    {21, "AE04", XK_4}, {22, "AE06", XK_6}, {23, "AE05", XK_5}, {24, "AE12", XK_equal}, {25, "AE09", XK_9},
    {26, "AE07", XK_7}, {27, "AE11", XK_minus}, {28, "AE08", XK_8}, {29, "AE10", XK_0},
    {30, "AD12", XK_bracketright}, {31, "AD09", XK_o}, {32, "AD07", XK_u}, {33, "AD11", XK_bracketleft},
    {34, "AD08", XK_i}, {35, "AD10", XK_p}, {36, "RTRN", XK_Return}, {37, "AC09", XK_l}, {38, "AC07", XK_j},
    {39, "AC11", XK_apostrophe}, {40, "AC08", XK_k}, {41, "AC10", XK_semicolon}, {42, "BKSL", XK_backslash},
    {43, "AB08", XK_comma}, {44, "AB10", XK_slash}, {45, "AB06", XK_n}, {46, "AB07", XK_m},
    {47, "AB09", XK_period}, {48, "TAB", XK_Tab}, {49, "SPCE", XK_space}, {50, "TLDE", XK_grave},
    {51, "BKSP", XK_BackSpace}, {53, "ESC", XK_Escape},
}};

const KeyPosition* positionOf(quint16 ansiKeyCode)
{
    for (const auto& p : positions) {
        if (p.ansiKeyCode == ansiKeyCode)
            return &p;
    }
    return nullptr;
}

unsigned xModifiers(unsigned modifiers)
{
    unsigned mask = 0;
    if (modifiers & GlobalHotKeys::Control)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & GlobalHotKeys::Alt)
        mask |= XCB_MOD_MASK_1;
    if (modifiers & GlobalHotKeys::Shift)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & GlobalHotKeys::Super)
        mask |= XCB_MOD_MASK_4;
    return mask;
}

struct KeySymbolsDeleter {
    void operator()(xcb_key_symbols_t* s) const { xcb_key_symbols_free(s); }
};

bool isLetter(unsigned keysym) { return keysym >= XK_a && keysym <= XK_z; }

// The key that types `letter` (lower case) in the keyboard's current group, at the first or the
// shifted level; else the first key that types it in any group (a Latin group beside a Cyrillic
// one); 0 when no key does.
unsigned keycodeTypingLetter(Display* display, unsigned letter)
{
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success)
        state.group = 0;
    XkbDescPtr desc = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!desc)
        return 0;
    const unsigned upper = letter - XK_a + XK_A;
    auto types = [&](int code, int group, int level) {
        if (group >= XkbKeyNumGroups(desc, code) || level >= XkbKeyGroupWidth(desc, code, group))
            return false;
        const KeySym sym = XkbKeySymEntry(desc, code, level, group);
        return sym == letter || sym == upper;
    };
    unsigned found = 0;
    // The current group, the plain level before the shifted one.
    for (int level = 0; level < 2 && !found; ++level) {
        for (int code = desc->min_key_code; code <= desc->max_key_code && !found; ++code) {
            const int groups = XkbKeyNumGroups(desc, code);
            if (groups > 0 && types(code, int(state.group) % groups, level))
                found = unsigned(code);
        }
    }
    for (int group = 0; group < XkbNumKbdGroups && !found; ++group) {
        for (int code = desc->min_key_code; code <= desc->max_key_code && !found; ++code) {
            if (types(code, group, 0) || types(code, group, 1))
                found = unsigned(code);
        }
    }
    XkbFreeKeyboard(desc, 0, True);
    return found;
}

unsigned keycodeOfKeysym(xcb_connection_t* connection, unsigned keysym)
{
    std::unique_ptr<xcb_key_symbols_t, KeySymbolsDeleter> symbols(xcb_key_symbols_alloc(connection));
    if (!symbols)
        return 0;
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols.get(), keysym);
    const unsigned code = codes ? codes[0] : 0;
    free(codes);
    return code;
}

}  // namespace

X11GlobalHotKeys::X11GlobalHotKeys(xcb_connection_t* connection, _XDisplay* display)
    : connection_(connection), display_(display)
{
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    if (it.rem > 0)
        root_ = it.data->root;

    // NumLock sits on whichever modifier carries its key; find it, so grabs can cover it.
    const unsigned numLock = keycodeOfKeysym(connection_, XK_Num_Lock);
    xcb_get_modifier_mapping_reply_t* mapping =
        xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr);
    if (mapping && numLock) {
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mapping);
        const int perModifier = mapping->keycodes_per_modifier;
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int k = 0; k < perModifier; ++k) {
                if (codes[modifier * perModifier + k] == numLock)
                    numLockMask_ = 1u << modifier;
            }
        }
    }
    free(mapping);

    // Layout changes (a new keymap, another group) move letters to other keys: follow them.
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (display_ && XkbQueryExtension(display_, &opcode, &xkbEventBase_, &error, &major, &minor)) {
        XkbSelectEvents(display_, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                        XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
        XkbSelectEventDetails(display_, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
        XkbStateRec state{};
        if (XkbGetState(display_, XkbUseCoreKbd, &state) == Success)
            group_ = state.group;
        // A held key then repeats only its press, and its one release says it was let go.
        XkbSetDetectableAutoRepeat(display_, True, nullptr);
        XFlush(display_);
    } else {
        xkbEventBase_ = -1;
    }
}

X11GlobalHotKeys::~X11GlobalHotKeys()
{
    for (const Grab& grab : std::as_const(grabs_))
        ungrab(grab, 4);
    xcb_flush(connection_);
}

unsigned X11GlobalHotKeys::keycodeFor(quint16 ansiKeyCode) const
{
    const KeyPosition* position = positionOf(ansiKeyCode);
    if (!position)
        return 0;
    // A letter is where the current layout types it, so the key pressed for a recorded letter
    // is the key that fires; other keys keep their US position.
    if (display_ && isLetter(position->keysym)) {
        if (const unsigned code = keycodeTypingLetter(display_, position->keysym))
            return code;
    }
    if (display_) {
        XkbDescPtr desc = XkbGetMap(display_, 0, XkbUseCoreKbd);
        unsigned found = 0;
        if (desc && XkbGetNames(display_, XkbKeyNamesMask, desc) == Success && desc->names && desc->names->keys) {
            for (int code = desc->min_key_code; code <= desc->max_key_code && !found; ++code) {
                if (std::strncmp(desc->names->keys[code].name, position->xkbName, XkbKeyNameLength) == 0)
                    found = unsigned(code);
            }
        }
        if (desc)
            XkbFreeKeyboard(desc, 0, True);
        if (found)
            return found;
    }
    return keycodeOfKeysym(connection_, position->keysym);
}

unsigned X11GlobalHotKeys::lockVariantMask() const
{
    return XCB_MOD_MASK_LOCK | numLockMask_;
}

void X11GlobalHotKeys::ungrab(const Grab& grab, unsigned variants)
{
    const unsigned locks[] = {0, XCB_MOD_MASK_LOCK, numLockMask_, XCB_MOD_MASK_LOCK | numLockMask_};
    for (unsigned i = 0; i < variants && i < 4; ++i) {
        if (i >= 2 && !numLockMask_)
            break;
        xcb_ungrab_key(connection_, xcb_keycode_t(grab.keycode), root_, uint16_t(grab.modifiers | locks[i]));
    }
}

int X11GlobalHotKeys::registerHotKey(quint32 id, quint16 ansiKeyCode, unsigned modifiers)
{
    unregisterHotKey(id);
    const unsigned keycode = keycodeFor(ansiKeyCode);
    if (!keycode || !root_)
        return -1;
    const Grab grab{keycode, xModifiers(modifiers), ansiKeyCode};
    if (const int error = grabKey(grab))
        return error;
    grabs_.insert(id, grab);
    return 0;
}

int X11GlobalHotKeys::grabKey(const Grab& grab)
{
    const unsigned locks[] = {0, XCB_MOD_MASK_LOCK, numLockMask_, XCB_MOD_MASK_LOCK | numLockMask_};
    const unsigned variants = numLockMask_ ? 4 : 2;
    for (unsigned i = 0; i < variants; ++i) {
        xcb_void_cookie_t cookie = xcb_grab_key_checked(connection_, 1, root_, uint16_t(grab.modifiers | locks[i]),
                                                        xcb_keycode_t(grab.keycode), XCB_GRAB_MODE_ASYNC,
                                                        XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
            const int code = error->error_code;
            free(error);
            // The plain combination decides; a lock variant that another client holds only
            // means the key does not fire in that lock state.
            if (i == 0)
                return code;
            debugLog(QStringLiteral("GlobalHotKeys: lock variant %1 of key %2 not grabbed: %3").arg(i).arg(grab.keycode).arg(code));
        }
    }
    return 0;
}

void X11GlobalHotKeys::followLayout()
{
    QList<std::pair<quint32, int>> changes;
    for (auto it = grabs_.begin(); it != grabs_.end(); ++it) {
        const unsigned keycode = keycodeFor(it->ansiKeyCode);
        if (!keycode || keycode == it->keycode)
            continue;
        ungrab(*it, 4);
        Grab moved = *it;
        moved.keycode = keycode;
        const int error = grabKey(moved);
        if (error) {
            // Held by another client on its new key: the old key no longer types the letter either.
            debugLog(QStringLiteral("GlobalHotKeys: hot key %1 not moved to key %2: %3").arg(it.key()).arg(keycode).arg(error));
        }
        *it = moved;
        changes.append({it.key(), error});
    }
    xcb_flush(connection_);
    // Told once the grabs are settled: a receiver may register hot keys again.
    for (const auto& [id, status] : std::as_const(changes))
        emit grabChanged(id, status);
}

unsigned X11GlobalHotKeys::grabbedKeycode(quint32 id) const
{
    const auto it = grabs_.constFind(id);
    return it == grabs_.constEnd() ? 0 : it->keycode;
}

bool X11GlobalHotKeys::isLayoutChange(const void* xcbEvent)
{
    const auto* bytes = static_cast<const std::uint8_t*>(xcbEvent);
    const unsigned type = bytes[0] & 0x7f;
    if (type == XCB_MAPPING_NOTIFY)
        return reinterpret_cast<const xcb_mapping_notify_event_t*>(xcbEvent)->request == XCB_MAPPING_KEYBOARD;
    if (xkbEventBase_ < 0 || type != unsigned(xkbEventBase_))
        return false;
    // Every XKB event carries its kind in its second byte; a state event its effective group
    // in its fourteenth.
    switch (bytes[1]) {
    case XkbNewKeyboardNotify:
    case XkbMapNotify:
        return true;
    case XkbStateNotify:
        if (bytes[13] == group_)
            return false;
        group_ = bytes[13];
        return true;
    default:
        return false;
    }
}

void X11GlobalHotKeys::unregisterHotKey(quint32 id)
{
    const auto it = grabs_.constFind(id);
    if (it == grabs_.constEnd())
        return;
    ungrab(*it, 4);
    xcb_flush(connection_);
    grabs_.erase(it);
    held_.clear();
}

bool X11GlobalHotKeys::handleEvent(void* xcbEvent)
{
    auto* event = static_cast<xcb_generic_event_t*>(xcbEvent);
    if (isLayoutChange(event)) {
        followLayout();
        return false;  // others (the toolkit's own keyboard) need the event too
    }
    const unsigned type = event->response_type & 0x7f;
    if (type == XCB_KEY_RELEASE) {
        // The held hot key is let go: its next press is the user's again. (The toolkit asks the
        // server for detectable auto-repeat, so a held key sends no releases before this one.)
        held_.remove(reinterpret_cast<xcb_key_release_event_t*>(event)->detail);
        return false;
    }
    if (type != XCB_KEY_PRESS)
        return false;
    auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
    const unsigned relevant = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_2
        | XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5;
    const unsigned state = press->state & relevant & ~lockVariantMask();
    for (auto it = grabs_.constBegin(); it != grabs_.constEnd(); ++it) {
        if (it->keycode == press->detail && it->modifiers == state) {
            // A held hot key repeats its press; it acts once, and its repeats reach no window
            // (they would type its letter into whatever the first press opened).
            if (held_.contains(press->detail))
                return true;
            held_.insert(press->detail);
            emit activated(it.key());
            return true;
        }
    }
    // Still the held hot key's repeats after its modifiers were let go.
    return held_.contains(press->detail);
}

bool X11GlobalHotKeys::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    return handleEvent(message);
}
