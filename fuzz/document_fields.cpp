// The fields of a document from the hosted document database, as their typed JSON values.
#include "FuzzInput.h"
#include "services/DocumentDatabaseClient.h"

#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QJsonDocument document = QJsonDocument::fromJson(fuzzBytes(data, size));
    if (!document.isObject())
        return 0;
    const QJsonObject object = document.object();
    (void)documentFields(object.value(QStringLiteral("fields")).toObject());
    (void)documentValue(object);
    return 0;
}
