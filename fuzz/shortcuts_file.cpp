// "shortcuts.json", then each combination text as the hot-key manager reads it.
#include "FuzzInput.h"
#include "app/Shortcuts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    if (const auto shortcuts = Shortcuts::decode(bytes)) {
        for (const QString& text : {shortcuts->orbiquell, shortcuts->latex, shortcuts->newChat}) {
            (void)ShortcutText::parseShortcut(text);
            (void)ShortcutText::fourCharCode(text);
        }
        (void)shortcuts->encode();
    }
    // The raw bytes as one combination text too: the settings screen records any text.
    (void)ShortcutText::parseShortcut(QString::fromUtf8(bytes));
    return 0;
}
