#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <mutex>
#include <optional>

// Names of the stored user preferences.
namespace PrefKey {
inline constexpr auto useLocalOCR = "useLocalOCR";
inline constexpr auto localOCRMode = "localOCRMode";
inline constexpr auto useLocalOCRTextRecognition = "useLocalOCRTextRecognition";
inline constexpr auto useLocalLLM = "useLocalLLM";
inline constexpr auto selectedModel = "selectedModel";
inline constexpr auto selectedAIModel = "selectedAIModel";
inline constexpr auto chatWindowSizeLarge = "chatWindowSizeLarge";
inline constexpr auto shortcutsEnabled = "shortcutsEnabled";
inline constexpr auto launchAtLogin = "launchAtLogin";
inline constexpr auto newChatStarted = "newChatStarted";
inline constexpr auto hasShownScreenRecordingRequest = "hasShownScreenRecordingRequest";
inline constexpr auto currentUsage = "currentUsage";
inline constexpr auto localSnipCount = "localSnipCount";
inline constexpr auto localChatCount = "localChatCount";
inline constexpr auto cachedAvailableModels = "cachedAvailableModels";
inline constexpr auto cachedModelsTimestamp = "cachedModelsTimestamp";
inline constexpr auto fileToTextOpenFolder = "fileToTextOpenFolder";  // the folder of the last file opened
inline constexpr auto fileToTextSaveFolder = "fileToTextSaveFolder";  // the folder of the last text saved
inline constexpr auto chatOpenFolder = "chatOpenFolder";              // the folder of the last picture attached
}  // namespace PrefKey

// Names the notification posted (once a run, on the thread that wrote) when the preferences file
// could not be written twice in a row; its user information holds "message", a sentence for the
// user.
namespace PreferencesNotification {
inline constexpr auto notSaved = "PreferencesNotSaved";
}

// The user's preferences: a key-value store kept in $XDG_CONFIG_HOME/Orbiquell/Orbiquell.conf
// (INI). Every change rewrites the file whole; a write that fails (a full disk) leaves the old
// file as it was, and the change is written with the next one. A key or value the file cannot
// hold (an empty key, text with a broken character) is dropped and logged, when the file is read
// and when it is set, so it never holds up the rest. The file is read only when it is a regular
// file of a sensible size; anything else is renamed aside (".set-aside") and the store starts
// empty. Safe to call from any thread; `changed` is emitted on the thread that made the change,
// after the value is stored.
class Preferences : public QObject {
    Q_OBJECT
public:
    static Preferences& shared();

    bool contains(const QString& key) const;
    QVariant value(const QString& key, const QVariant& fallback = {}) const;
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

    // Typed reads; `fallback` is returned when the key is absent or holds another type.
    bool boolValue(const QString& key, bool fallback = false) const;
    qint64 intValue(const QString& key, qint64 fallback = 0) const;
    double doubleValue(const QString& key, double fallback = 0.0) const;
    QString stringValue(const QString& key, const QString& fallback = {}) const;
    QByteArray dataValue(const QString& key) const;

    // Writes changes a failed write left pending; whether the file holds every value.
    bool sync();

    // The preferences file.
    static QString filePath();

    // Drops the cached store so the next access re-reads the file (tests switch HOME).
    void reloadForTesting();

signals:
    void changed(const QString& key);

private:
    Preferences();
    QVariantMap& store() const;
    // Writes the store; the reason when the file could not be written.
    std::optional<QString> save();
    // Saves after a change (the caller holds the lock); the message to show when a failure
    // lasts and has not been shown yet, to be posted once the lock is released.
    std::optional<QString> saveChange();

    mutable std::recursive_mutex mutex_;
    mutable std::optional<QVariantMap> values_;
    bool unsaved_ = false;
    bool failureShown_ = false;
};
