/*
 * Covers the decoding of model records, the rule for how long a stored catalogue counts as valid,
 * and the service that loads that catalogue, fetches a new one and stores it. The record tests
 * start from a complete JSON object and change one thing at a time. The service tests run a fetch
 * through to its callback, then compare the list in memory with the stored list, its timestamp and
 * the number of requests. A stored catalogue has to be seeded before the service is built, because
 * the service reads it during construction.
 */
#include "NetworkTestSupport.h"
#include "platform/Preferences.h"
#include "services/AIModel.h"
#include "services/ModelConfigService.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// Seconds with a fraction, the unit in which the cache timestamp is stored and compared.
double now() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

// The result is dereferenced without a check, so NetTest::modelObject must go on producing a
// complete record whenever a member is added.
DynamicModelConfig config(const QString& id)
{
    return *DynamicModelConfig::fromJson(NetTest::modelObject(id));
}

// One change to an otherwise complete record, and whether the decoder must still accept it.
struct RecordCase {
    const char* name;
    std::function<void(QJsonObject&)> edit;
    bool accepted;
};

// GoogleTest finds this overload by name and prints the case name; without it a failing case would
// be shown as raw bytes.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class ModelRecordTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(ModelRecordTest, EveryMemberRequiredWithItsType)
{
    QJsonObject object = NetTest::modelObject("m1");
    GetParam().edit(object);
    QString error;
    const std::optional<DynamicModelConfig> decoded = DynamicModelConfig::fromJson(object, &error);
    EXPECT_EQ(decoded.has_value(), GetParam().accepted) << error.toStdString();
    // The error text must be filled exactly when decoding fails, so callers can rely on either
    // sign.
    EXPECT_EQ(error.isEmpty(), GetParam().accepted);
}

// JSON has a single number type, so the whole number 2 is a good price, while 3.5 cannot be a
// token count. Missing, null and wrongly typed members reject the record; unknown ones do not. The
// last lambda turns the case name into part of the test name, so names must be unique and contain
// no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelRecordTest,
    ::testing::Values(
        RecordCase{"complete", [](QJsonObject&) {}, true},
        RecordCase{"unknownMemberIgnored", [](QJsonObject& o) { o["beta"] = true; }, true},
        RecordCase{"integralPrice", [](QJsonObject& o) { o["inputPrice"] = 2; }, true},
        RecordCase{"withoutMinimumCredits", [](QJsonObject& o) { o.remove("minimumCredits"); }, false},
        RecordCase{"nullDescription", [](QJsonObject& o) { o["description"] = QJsonValue::Null; }, false},
        RecordCase{"idNotText", [](QJsonObject& o) { o["id"] = 7; }, false},
        RecordCase{"priceAsText", [](QJsonObject& o) { o["outputPrice"] = "1.5"; }, false},
        RecordCase{"fractionalMaxTokens", [](QJsonObject& o) { o["maxTokens"] = 3.5; }, false},
        RecordCase{"ratingAsBoolean", [](QJsonObject& o) { o["mathCapability"] = true; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModelRecords, WriteAllFifteenMembersAndReadThemBack)
{
    DynamicModelConfig c = config("m1");
    // A trip through a double would round this to 9007199254740992, so the test only passes if the
    // number stays a 64-bit integer all the way.
    c.maxTokens = 9007199254740993;  // beyond a double's exact range
    const QJsonObject written = c.toJson();
    EXPECT_EQ(written.size(), 15);
    EXPECT_EQ(DynamicModelConfig::fromJson(written), c);

    // Goes through the encoded form used for the preferences, which must keep the large number and
    // the order of the list as well.
    const std::optional<QList<DynamicModelConfig>> list = decodeModelConfigList(encodeModelConfigList({c, config("m2")}));
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (QList<DynamicModelConfig>{c, config("m2")}));

    const AIModel model = AIModel::fromConfig(c);
    // Compares the config inside, because two AIModel objects already count as equal when only
    // their ids match.
    EXPECT_EQ(AIModel::fromJson(model.toJson())->config, c);
}

TEST(ModelRecords, AIModelsAreTheSameByIdAlone)
{
    DynamicModelConfig other = config("m1");
    other.displayName = "Renamed";
    other.minimumCredits = 99;
    const AIModel a = AIModel::fromConfig(config("m1"));
    const AIModel b = AIModel::fromConfig(other);
    EXPECT_EQ(a, b);
    // Equal objects must have equal hashes, or a hash container could hold the same model twice.
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_EQ(std::hash<AIModel>{}(a), std::hash<AIModel>{}(b));
    EXPECT_EQ((QSet<AIModel>{a, b}).size(), 1);
    EXPECT_FALSE(a == AIModel::fromConfig(config("m2")));
}

TEST(ModelRecords, CatalogueReplyNeedsModelsAndCount)
{
    // Two models with a count of 7 are accepted: count must be present, but it is not compared
    // with the list.
    EXPECT_TRUE(AvailableModelsResponse::decode(NetTest::catalogueBody({"a", "b"}, 7)));
    EXPECT_EQ(AvailableModelsResponse::decode(NetTest::catalogueBody({"a", "b"}, 7))->count, 7);
    EXPECT_FALSE(AvailableModelsResponse::decode(R"({"models":[]})"));
    EXPECT_FALSE(AvailableModelsResponse::decode(R"({"count":0})"));
    EXPECT_FALSE(AvailableModelsResponse::decode(R"([])"));
    // One element that is not an object rejects the whole reply; it is not skipped.
    EXPECT_FALSE(AvailableModelsResponse::decode(R"({"models":[1],"count":1})"));
}

TEST(ModelCache, ValidForLessThanAnHour)
{
    const double t = 1'700'000'000;
    // The limit itself is already too old: an age of 3599.9 seconds is valid, 3600 is not. Zero
    // and negative timestamps mean that nothing usable was stored. A timestamp 50 seconds ahead
    // gives an age of -50, which is below the limit and so valid.
    struct {
        double stored;
        double at;
        bool valid;
    } cases[] = {
        {0, t, false},         {-5, t, false},          {t, t, true},          {t, t + 3599.9, true},
        {t, t + 3600, false},  {t, t + 7200, false},    {t + 50, t, true},  // stored "in the future"
    };
    for (const auto& c : cases)
        EXPECT_EQ(isModelCacheValid(c.stored, c.at), c.valid) << c.stored << " " << c.at;
}

// Seeds the stored catalogue as an earlier run would have left it.
void storeCache(const QStringList& ids, std::optional<double> timestamp)
{
    QList<DynamicModelConfig> list;
    for (const QString& id : ids)
        list.append(config(id));
    Preferences::shared().setValue(ModelConfigService::cacheKey, encodeModelConfigList(list));
    // Without a timestamp the key is left as it was.
    if (timestamp)
        Preferences::shared().setValue(ModelConfigService::cacheTimestampKey, *timestamp);
}

QStringList ids(const QList<DynamicModelConfig>& models)
{
    QStringList out;
    for (const auto& m : models)
        out.append(m.id);
    return out;
}

// Turns the callback interface into a plain call by waiting until the callback has delivered its
// result. If none arrives, the test fails and the function returns false.
bool fetch(ModelConfigService& service, bool force)
{
    std::optional<bool> result;
    service.fetchModels(force, [&](bool ok) { result = ok; });
    EXPECT_TRUE(NetTest::waitFor([&] { return result.has_value(); }));
    return result.value_or(false);
}

TEST(ModelConfigService, LoadsTheCachedListAtConstructionWhateverItsAge)
{
    // Ten hours is far past the limit of one hour. Age only decides whether a fetch is needed, not
    // whether the list is loaded.
    storeCache({"old1", "old2"}, now() - 10 * 3600);
    ModelConfigService service;
    EXPECT_EQ(ids(service.availableModels()), (QStringList{"old1", "old2"}));
    EXPECT_FALSE(service.isCacheValid());

    // Well-formed JSON, but not a complete record. The stored list is then treated as empty, and
    // no error is reported.
    Preferences::shared().setValue(ModelConfigService::cacheKey, QByteArray("[{\"id\":1}]"));
    ModelConfigService broken;
    EXPECT_TRUE(broken.availableModels().isEmpty());
    EXPECT_FALSE(broken.lastError());
}

TEST(ModelConfigService, FetchesWithoutTokenAndCachesTheReply)
{
    FakeHttpServer server;
    NetTest::useWebAPI(server);
    // The reply has three models but a count of 2, to show that the service does not compare them
    // either.
    server.route("GET", "/api/available-models", FakeResponse::json(NetTest::catalogueBody({"a", "b", "c"}, 2)));
    ModelConfigService service;
    EXPECT_TRUE(fetch(service, true));
    EXPECT_EQ(ids(service.availableModels()), (QStringList{"a", "b", "c"}));  // count is not checked
    EXPECT_FALSE(service.isLoading());

    // value(0) gives an empty request when none was recorded, so the checks below fail normally
    // instead of reading past the end.
    const RecordedRequest request = server.requests("/api/available-models").value(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_TRUE(request.header("Authorization").isEmpty());
    EXPECT_TRUE(request.body.isEmpty());

    EXPECT_EQ(ids(*decodeModelConfigList(Preferences::shared().dataValue(ModelConfigService::cacheKey))),
              (QStringList{"a", "b", "c"}));
    // Allows five seconds between storing the timestamp and checking it.
    EXPECT_NEAR(Preferences::shared().doubleValue(ModelConfigService::cacheTimestampKey), now(), 5);
    EXPECT_TRUE(service.isCacheValid());

    // Fresh cache and models in memory: a call that is not forced stays off the network.
    EXPECT_TRUE(fetch(service, false));
    // Still the one request from the first fetch, although the call reported success.
    EXPECT_EQ(server.requestCount(), 1);
    // Forced: always asks.
    EXPECT_TRUE(fetch(service, true));
    EXPECT_EQ(server.requestCount(), 2);
}

TEST(ModelConfigService, ExpiredCacheGoesToTheNetwork)
{
    FakeHttpServer server;
    NetTest::useWebAPI(server);
    server.route("GET", "/api/available-models", FakeResponse::json(NetTest::catalogueBody({"new"})));
    // Exactly at the limit when stored, and any time that passes only makes it older, so the
    // result does not depend on timing.
    storeCache({"old"}, now() - 3600);
    ModelConfigService service;
    EXPECT_TRUE(fetch(service, false));
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(ids(service.availableModels()), QStringList{"new"});
}

TEST(ModelConfigService, EmptyReplyEmptiesTheListButKeepsTheStoredOne)
{
    FakeHttpServer server;
    NetTest::useWebAPI(server);
    server.route("GET", "/api/available-models", FakeResponse::json(R"({"models":[],"count":0})"));
    // A minute in the past, so that a rewritten timestamp would clearly differ from this value.
    const double stored = now() - 60;
    storeCache({"kept"}, stored);
    ModelConfigService service;
    EXPECT_TRUE(fetch(service, true));
    EXPECT_TRUE(service.availableModels().isEmpty());
    // An empty catalogue is a successful fetch and replaces the list in memory, yet neither stored
    // key is touched, so the next service built would load "kept" again.
    EXPECT_EQ(ids(*decodeModelConfigList(Preferences::shared().dataValue(ModelConfigService::cacheKey))), QStringList{"kept"});
    EXPECT_DOUBLE_EQ(Preferences::shared().doubleValue(ModelConfigService::cacheTimestampKey), stored);
}

// A reply that must count as a failed fetch. In the cases below, an unexpected status or an empty
// body leaves lastError unset, while a body that cannot be decoded or a broken connection sets it.
struct FailureCase {
    const char* name;
    FakeResponse reply;
    bool setsLastError;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class CatalogueFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CatalogueFailureTest, KeepsTheListAndInvalidatesTheCache)
{
    FakeHttpServer server;
    NetTest::useWebAPI(server);
    server.route("GET", "/api/available-models", GetParam().reply);
    storeCache({"cached"}, now() - 60);
    ModelConfigService service;
    // The cache has to be valid first, or its later invalidation would prove nothing.
    ASSERT_TRUE(service.isCacheValid());

    EXPECT_FALSE(fetch(service, true));
    EXPECT_EQ(ids(service.availableModels()), QStringList{"cached"});
    EXPECT_EQ(service.lastError().has_value(), GetParam().setsLastError);
    EXPECT_FALSE(service.isLoading());
    // Invalidation removes the timestamp only. The stored list stays, so a later start still has
    // something to load.
    EXPECT_FALSE(Preferences::shared().contains(ModelConfigService::cacheTimestampKey));
    EXPECT_FALSE(Preferences::shared().dataValue(ModelConfigService::cacheKey).isEmpty());

    // The cache is no longer valid, so even a call that is not forced asks again. (Qt itself
    // may resend a GET whose connection was reset, so only the new list tells.)
    server.route("GET", "/api/available-models", FakeResponse::json(NetTest::catalogueBody({"fresh"})));
    EXPECT_TRUE(fetch(service, false));
    EXPECT_EQ(ids(service.availableModels()), QStringList{"fresh"});
    // A successful fetch also clears the error of the failed one before it.
    EXPECT_FALSE(service.lastError());
}

FakeResponse cut()
{
    FakeResponse r = FakeResponse::json(NetTest::catalogueBody({"x", "y"}));
    // Breaks off long before the two models are complete.
    r.cutAfterBytes = 20;
    return r;
}

// The 201 case carries a good catalogue and still fails, so a status in the 200 range is not
// enough. The case without minimumCredits depends on modelObject writing exactly
// "minimumCredits":1; if that text changes, replace() finds nothing and the reply becomes a valid
// one.
INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogueFailureTest,
    ::testing::Values(FailureCase{"status500", FakeResponse::json(NetTest::catalogueBody({"x"}), 500), false},
                      FailureCase{"status201", FakeResponse::json(NetTest::catalogueBody({"x"}), 201), false},
                      FailureCase{"status204", FakeResponse::text("", 204), false},
                      FailureCase{"emptyBody", FakeResponse::text(""), false},
                      FailureCase{"notJson", FakeResponse::text("<html>"), true},
                      FailureCase{"oneModelWithoutMinimumCredits",
                                  FakeResponse::json(NetTest::catalogueBody({"x"}).replace("\"minimumCredits\":1", "\"other\":1")), true},
                      FailureCase{"connectionCut", cut(), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModelConfigService, CallWhileLoadingIsTurnedAway)
{
    FakeHttpServer server;
    NetTest::useWebAPI(server);
    FakeResponse slow = FakeResponse::json(NetTest::catalogueBody({"a"}));
    // Keeps the first request open while the second call is made.
    slow.delayMs = 300;
    server.route("GET", "/api/available-models", slow);
    ModelConfigService service;
    std::optional<bool> first;
    std::optional<bool> second;
    service.fetchModels(true, [&](bool ok) { first = ok; });
    // The loading state is set before fetchModels returns, which is what lets the next call be
    // turned away.
    EXPECT_TRUE(service.isLoading());
    service.fetchModels(true, [&](bool ok) { second = ok; });
    // No event loop has run since the call, so the callback must have been called with false from
    // inside fetchModels.
    EXPECT_EQ(second, false);  // at once
    ASSERT_TRUE(NetTest::waitFor([&] { return first.has_value(); }));
    // Turning the second call away must not disturb the first, which still ends in success with a
    // single request.
    EXPECT_TRUE(*first);
    EXPECT_EQ(server.requestCount(), 1);
}

TEST(ModelConfigService, RefusedConnectionIsANetworkError)
{
    // Set by hand, not through a fake server, because nothing may be listening at this address.
    qputenv("ORBIQUELL_WEB_API_BASE", NetTest::refusedAddress().toUtf8());
    ModelConfigService service;
    EXPECT_FALSE(fetch(service, true));
    EXPECT_TRUE(service.lastError());
    // No catalogue was stored beforehand, so there is no older list to keep.
    EXPECT_TRUE(service.availableModels().isEmpty());
}

}  // namespace
