#pragma once

#include <QList>
#include <QMap>
#include <QString>

// A conversation as it is sent to a chat model: oldest first, each entry with the text members
// "role" ("user" or "assistant") and "content". The chat puts the new user message last.
using ChatMessageList = QList<QMap<QString, QString>>;
