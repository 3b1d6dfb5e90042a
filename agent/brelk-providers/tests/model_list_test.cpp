/*
 * Checks how a provider's model list is fetched, read and written as JSON. The rules for effort
 * levels, context sizes, names, status words and quotas are called directly on small inputs; whole
 * listings go through list_models against a scripted local server, in most tests by way of the
 * list helper. Keys come from a map instead of the process environment. A server that refuses,
 * answers badly or cannot be reached still gives a listing, with a status word and no models,
 * whereas an unknown provider and a cancelled call give an error.
 */
#include "brelk/providers/model_list.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "brelk/test_support/scripted_server.hpp"
#include "run_async.hpp"

namespace {

using namespace brelk::providers;
using namespace brelk::providers::model_list;
using brelk::test_support::ScriptedResponse;
using brelk::test_support::ScriptedServer;
using nlohmann::json;

using Levels = std::vector<std::string>;

// The map moves into the returned closure, so the lookup stays valid after this call. A name that
// is not in the map gives no value, which is distinct from an empty one.
EnvLookup model_list_env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        const auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// Runs one listing to its end. The server may be null when the options bring their own base URL or
// when no request is expected; a base URL already set wins over the server's.
std::expected<ModelListing, ProviderError> list(const ScriptedServer* server,
                                                ConnectionOptions options,
                                                std::map<std::string, std::string> vars = {
                                                    {"TEST_KEY", "sk-test"}}) {
    ListingEnvironment env{http_client::build_client(std::chrono::seconds(20)),
                           model_list_env_of(std::move(vars)),
                           nullptr,
                           {}};
    if (server != nullptr && !options.base_url) options.base_url = server->url("/v1");
    // The scripted server is reached over plain HTTP, which has to be allowed explicitly.
    options.allow_http = true;
    // env and options are locals of this function; they outlive the coroutine because run_async
    // returns after it has finished.
    return run_async(list_models(env, options, brelk::common::CancellationToken{}));
}

// Names no provider, just the variable that holds the key; the name matches the default variables
// of list.
ConnectionOptions custom() {
    ConnectionOptions o;
    o.api_key_env = "TEST_KEY";
    return o;
}

TEST(EffortLevels, LevelStringsKeepFirstSpellingAndSortByRank) {
    // "LOW" repeats "low" in another case and is dropped, while "High" keeps its spelling. Known
    // levels are put in rank order, the unknown "turbo" goes behind them, and "x-1" is not
    // accepted as a level.
    EXPECT_EQ(effort_strings(json::parse(R"(["High","low","turbo","LOW","x-1"])")),
              (Levels{"low", "High", "turbo"}));
    // When no entry is usable the result is absent, not an empty list.
    EXPECT_EQ(effort_strings(json::parse(R"([5, "x-1"])")), std::nullopt);
}

TEST(EffortLevels, ItemRules) {
    // levels, decided and reported are checked separately because they vary on their own: an item
    // can decide that there are no levels, and it can report reasoning without deciding which
    // levels it has.
    struct Case {
        const char* item;
        bool dialect;
        std::optional<Levels> levels;
        bool decided;
        bool reported;
    };
    // The two full sets differ in "none", which is missing where reasoning is mandatory and so
    // cannot be turned off.
    const Levels six{"minimal", "low", "medium", "high", "xhigh", "max"};
    const Levels seven{"none", "minimal", "low", "medium", "high", "xhigh", "max"};
    // An explicit list is taken as it is, sorted by rank, and an empty one decides that there are
    // no levels. The bare parameter "reasoning" gives the full set with the dialect flag on; with
    // it off it is reported but undecided. "reasoning_effort" gives the full set without the flag,
    // also when just one of several providers names it.
    const std::vector<Case> cases = {
        {R"({"reasoning":{"mandatory":true,"supported_efforts":null}})", false, six, true, true},
        {R"({"reasoning":{"mandatory":true},"supported_parameters":["reasoning_effort"]})", false,
         six, true, true},
        {R"({"supported_reasoning_levels":[{"effort":"low"},"medium",5]})", false,
         Levels{"low", "medium"}, true, false},
        {R"({"supported_reasoning_levels":[]})", false, std::nullopt, true, false},
        {R"({"reasoning_options":[{"type":"Effort","values":["high","low"]}]})", false,
         Levels{"low", "high"}, true, false},
        {R"({"supported_parameters":["reasoning"]})", true, seven, true, true},
        {R"({"supported_parameters":["reasoning"]})", false, std::nullopt, false, true},
        {R"({"capabilities":{"reasoning_effort":["max","low"]}})", false, Levels{"low", "max"},
         true, false},
        {R"({"providers":[{"supported_parameters":["x"]},{"supported_parameters":["reasoning_effort"]}]})",
         false, seven, true, true},
        {R"({"metadata":{"tags":["reasoning"]}})", false, std::nullopt, false, true},
        {R"({"id":"plain"})", false, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        // The catalogue entry is null, so the item alone has to give the answer.
        const auto got = item_effort_levels(json::parse(c.item), nullptr, c.dialect);
        EXPECT_EQ(got.levels, c.levels) << c.item;
        EXPECT_EQ(got.decided, c.decided) << c.item;
        EXPECT_EQ(got.reported, c.reported) << c.item;
    }
}

TEST(EffortLevels, CatalogueEntryDecidesWhenItemHasNoLevels) {
    // The item says nothing about reasoning, so the levels come from the catalogue entry passed
    // beside it.
    const json entry = json::parse(R"({"slug":"m","supported_reasoning_levels":["high"]})");
    EXPECT_EQ(item_effort_levels(json::parse(R"({"id":"m"})"), &entry, false).levels,
              Levels{"high"});
}

TEST(ContextSize, OnlyIntegersInRange) {
    // Zero is no size, so the next field is tried; an unusable value does not end the search.
    EXPECT_EQ(context_size(json::parse(R"({"context_length":0,"context_window":128000})")),
              128000u);
    // 2147483648 is one above the largest size accepted, 2^31 - 1, so the search goes on to
    // max_model_len.
    EXPECT_EQ(context_size(json::parse(R"({"context_length":2147483648,"max_model_len":7})")), 7u);
    // A number with a fraction is passed over, not rounded.
    EXPECT_EQ(context_size(json::parse(R"({"context_length":128000.5,"input_token_limit":9})")),
              9u);
    EXPECT_EQ(context_size(json::parse(R"({"context_length":2147483647})")), 2147483647u);
    // A number written as a string does not count; the nested top_provider object is looked at as
    // well.
    EXPECT_EQ(
        context_size(json::parse(R"({"context_length":"5","top_provider":{"context_length":64}})")),
        64u);
    EXPECT_EQ(context_size(json::parse(R"({})")), std::nullopt);
}

TEST(DisplayName, BlankOrControlIsNone) {
    // A usable name keeps its outer spaces: blankness is tested, but nothing is trimmed.
    EXPECT_EQ(display_name(json::parse(R"({"display_name":" GPT "})")), " GPT ");
    EXPECT_EQ(display_name(json::parse(R"({"display_name":"  "})")), std::nullopt);
    // U+0085 is a control character beyond ASCII and takes two bytes in UTF-8, so a test for
    // single bytes below 0x20 would let it through.
    EXPECT_EQ(display_name(json::parse(R"({"display_name":"a\u0085b"})")), std::nullopt);
}

TEST(Listing, StatusForHttp) {
    // 408, 429 and the 5xx codes count as unreachable, except 501, which like 405 means that there
    // is no list. The other codes here, a redirect among them, mean that no usable API was found.
    const std::vector<std::pair<int, std::string_view>> table = {
        {401, status_key_rejected}, {403, status_key_rejected}, {405, status_no_list},
        {501, status_no_list},      {408, status_unreachable},  {429, status_unreachable},
        {500, status_unreachable},  {503, status_unreachable},  {400, status_no_api},
        {404, status_no_api},       {302, status_no_api}};
    for (const auto& [code, word] : table) EXPECT_EQ(status_for_http(code), word) << code;
}

TEST(Listing, RateLimitHeaders) {
    const auto with = [](std::vector<std::pair<std::string, std::string>> lines) {
        Headers h;
        // add keeps repeated lines, which the duplicate case below depends on.
        for (auto& [n, v] : lines) h.add(n, v);
        return rate_limit(h, "requests");
    };
    // The headers give what remains, the result what is used: 500 - 499 = 1.
    EXPECT_EQ(
        with({{"x-ratelimit-limit-requests", "500"}, {"x-ratelimit-remaining-requests", "499"}}),
        (QuotaLimit{1, 500}));
    // Digits alone are accepted: a sign, even a plus, voids the whole limit.
    EXPECT_EQ(with({{"x-ratelimit-limit-requests", "+5"}, {"x-ratelimit-remaining-requests", "1"}}),
              std::nullopt);
    EXPECT_EQ(with({{"x-ratelimit-limit-requests", "-1"}, {"x-ratelimit-remaining-requests", "1"}}),
              std::nullopt);
    // A repeated header gives no limit even when both values agree.
    EXPECT_EQ(with({{"x-ratelimit-limit-requests", "5"},
                    {"x-ratelimit-limit-requests", "5"},
                    {"x-ratelimit-remaining-requests", "1"}}),
              std::nullopt);
    // More remaining than the limit would make the used count negative, 5 - 6 = -1.
    EXPECT_EQ(with({{"x-ratelimit-limit-requests", "5"}, {"x-ratelimit-remaining-requests", "6"}}),
              std::nullopt);
}

TEST(Listing, JsonKeyOrderAndRoundTrip) {
    ModelListing l;
    l.status = "ok";
    l.models = {"b", "a"};
    // Entered with "b" first: the map is written in key order, whereas models keeps the order of
    // the list.
    l.effort_levels = {{"b", {"low"}}, {"a", {"high"}}};
    // The first of the two limits is absent, so the JSON has no "requests" key instead of a null.
    l.quota = ProviderQuota{std::nullopt, QuotaLimit{1, 2}};
    l.display_names = {{"a", "A"}};
    l.contexts = {{"a", 10}};
    const std::string text = listing_json(l);
    EXPECT_EQ(
        text,
        R"({"status":"ok","models":["b","a"],"effortLevels":{"a":["high"],"b":["low"]},)"
        R"("quota":{"tokens":{"used":1,"limit":2}},"displayNames":{"a":"A"},"contexts":{"a":10}})");
    EXPECT_EQ(parse_listing(text), l);
    // Parts without content are left out; status and models are written even here.
    EXPECT_EQ(listing_json(ModelListing::of_status("no-api")),
              R"({"status":"no-api","models":[]})");
    // The short array form, status then models, is read too.
    EXPECT_EQ(parse_listing(R"(["ok",["m"]])")->models, std::vector<std::string>{"m"});
    // Parsing is strict about the rest: a repeated key, text after the object and a missing status
    // each give no listing.
    EXPECT_EQ(parse_listing(R"({"status":"ok","models":[],"status":"ok"})"), std::nullopt);
    EXPECT_EQ(parse_listing(R"({"status":"ok","models":[]} x)"), std::nullopt);
    EXPECT_EQ(parse_listing(R"({"models":[]})"), std::nullopt);
}

// With no server and no base URL, the status has to follow from the provider's name, which is
// matched whatever its case.
TEST(ListModels, BedrockIsNoListWithoutRequest) {
    ConnectionOptions o;
    o.provider = "BEDROCK";
    const auto got = list(nullptr, o);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, "no-list");
}

TEST(ListModels, HttpStatusesBecomeWords) {
    for (const auto& [code, word] : std::vector<std::pair<int, std::string>>{
             {404, "no-api"}, {405, "no-list"}, {429, "unreachable"}, {403, "key-rejected"}}) {
        ScriptedServer server;
        server.push(ScriptedResponse::body(code, "{}"));
        const auto got = list(&server, custom());
        ASSERT_TRUE(got);
        // An HTTP failure is still a value: callers see the status word and an empty list, not an
        // error.
        EXPECT_EQ(listing_json(*got), R"({"status":")" + word + R"(","models":[]})");
    }
}

TEST(ListModels, ReadsItemsOnceWithContextsAndKey) {
    ScriptedServer server;
    // "m1" comes twice: the first entry fixes its place and its context, so the result holds 1000
    // and not 5.
    server.push(ScriptedResponse::body(
        200,
        R"({"data":[{"id":"m1","context_length":1000},{"id":"m2"},{"id":"m1","context_length":5}]})"));
    const auto got = list(&server, custom());
    ASSERT_TRUE(got);
    // The items say nothing about effort, and for a provider without a name that yields the full
    // standard set. "m2" gives no size and so is missing from contexts.
    const std::string all = R"(["none","minimal","low","medium","high","xhigh","max"])";
    EXPECT_EQ(listing_json(*got), R"({"status":"ok","models":["m1","m2"],"effortLevels":{"m1":)" +
                                      all + R"(,"m2":)" + all + R"(},"contexts":{"m1":1000}})");
    const auto requests = server.requests();
    // One answer without paging fields ends the listing after a single request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/v1/models");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-test");
}

TEST(ListModels, BrokenShapesAreNoApiOrNoList) {
    // An object without a data key means that the server has no list. Where data is of the wrong
    // type or holds an item without a usable id, or the body is not an object at all, the answer
    // counts as no API.
    for (const auto& [body, word] :
         std::vector<std::pair<std::string, std::string>>{{"not json", "no-api"},
                                                          {"[]", "no-api"},
                                                          {R"({"data":{}})", "no-api"},
                                                          {R"({"other":[]})", "no-list"},
                                                          {R"({"data":[{"id":" "}]})", "no-api"},
                                                          {R"({"data":[5]})", "no-api"}}) {
        ScriptedServer server;
        server.push(ScriptedResponse::body(200, body));
        const auto got = list(&server, custom());
        ASSERT_TRUE(got);
        EXPECT_EQ(got->status, word) << body;
        EXPECT_TRUE(got->models.empty());
    }
}

TEST(ListModels, UnreachableServer) {
    unsigned short port = 0;
    {
        // Borrows a port from a server that is gone at the end of this scope, so that the
        // connection is refused and no fixed port number is needed.
        ScriptedServer gone;
        port = gone.port();
    }
    ConnectionOptions o = custom();
    o.base_url = "http://127.0.0.1:" + std::to_string(port) + "/v1";
    const auto got = list(nullptr, o);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, "unreachable");
}

TEST(ListModels, OpenAiQuotaAndStandardEfforts) {
    ScriptedServer server;
    server.push(ScriptedResponse::body(200, R"({"data":[{"id":"gpt-x"}]})")
                    .header("x-ratelimit-limit-requests", "500")
                    .header("x-ratelimit-remaining-requests", "499"));
    // No key variable is named in the options, so the provider's name has to lead to the one set
    // below.
    ConnectionOptions o;
    o.provider = "openai";
    o.base_url = server.url("/v1");
    const auto got = list(nullptr, o, {{"OPENAI_API_KEY", "sk-o"}});
    ASSERT_TRUE(got);
    // The item carries nothing but an id and still gets the standard levels. The quota comes from
    // the response headers, 500 - 499 = 1 used; no token headers were sent, so "tokens" is left
    // out.
    EXPECT_EQ(
        listing_json(*got),
        R"({"status":"ok","models":["gpt-x"],"effortLevels":{"gpt-x":["none","minimal","low","medium",)"
        R"("high","xhigh","max"]},"quota":{"requests":{"used":1,"limit":500}}})");
}

TEST(ListModels, EmptyDataIsOkWithoutOptionalKeys) {
    ScriptedServer server;
    // An empty list is a good answer, unlike a missing one: the status is ok and the optional keys
    // are simply absent.
    server.push(ScriptedResponse::body(200, R"({"data":[]})"));
    ConnectionOptions o;
    o.provider = "openai";
    o.base_url = server.url("/v1");
    const auto got = list(nullptr, o, {{"OPENAI_API_KEY", "sk-o"}});
    ASSERT_TRUE(got);
    EXPECT_EQ(listing_json(*got), R"({"status":"ok","models":[]})");
}

TEST(ListModels, AnthropicRepeatedCursorEndsAsNoApi) {
    ScriptedServer server;
    server.push(
        ScriptedResponse::body(200, R"({"data":[{"id":"a"}],"has_more":true,"last_id":"a"})"));
    // The second page names the same cursor as the first. Following it would ask for the same page
    // again without end, so the listing stops and gives up the models already read.
    server.push(
        ScriptedResponse::body(200, R"({"data":[{"id":"b"}],"has_more":true,"last_id":"a"})"));
    ConnectionOptions o;
    o.provider = "anthropic";
    o.base_url = server.url("/v1");
    const auto got = list(nullptr, o, {{"ANTHROPIC_API_KEY", "sk-ant"}});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, "no-api");
    const auto requests = server.requests();
    // The cursor of the first page is sent as after_id in the second request, and no third one
    // follows.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "/v1/models?after_id=a");
    EXPECT_EQ(requests[0].header("x-api-key"), "sk-ant");
    // This provider's key travels in a header of its own, so there must be no bearer line beside
    // it.
    EXPECT_EQ(requests[0].header("authorization"), std::nullopt);
    EXPECT_EQ(requests[0].header("anthropic-version"), "2026-10-21");
}

TEST(ListModels, UnknownProviderIsInvalidInput) {
    ConnectionOptions o;
    o.provider = "nope";
    const auto got = list(nullptr, o);
    ASSERT_FALSE(got);
    // A wrong name is the caller's mistake and comes back as an error, not as a status word.
    EXPECT_TRUE(got.error().invalid_input);
}

TEST(ListModels, CancelledTokenEndsWithSessionCancelled) {
    ScriptedServer server;
    ScriptedResponse stalled;
    stalled.no_head = true;
    server.push(stalled);
    // Built by hand, since list passes a token of its own that no test can cancel. The base URL
    // and the leave to use plain HTTP, which list would fill in, are set below for the same
    // reason.
    ListingEnvironment env{http_client::build_client(std::chrono::seconds(20)),
                           model_list_env_of({{"TEST_KEY", "k"}}),
                           nullptr,
                           {}};
    ConnectionOptions o = custom();
    o.base_url = server.url("/v1");
    o.allow_http = true;
    brelk::common::CancellationToken cancel;
    // Cancels once the request has arrived; as the server sends no head, the listing is then still
    // waiting for its answer.
    std::thread canceller([&] {
        server.wait_for_requests(1);
        cancel.cancel();
    });
    const auto got = run_async(list_models(env, o, cancel));
    // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the process.
    canceller.join();
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().cancelled);
    EXPECT_EQ(got.error().message, "Session cancelled.");
}

TEST(EffortChoice, SelectAndDefault) {
    // The cell and the cache are shared by all calls of choose below, so each step builds on the
    // one before and their order matters.
    EffortCell cell;
    AllowedEffortsCache cache;
    int loads = 0;
    const EffortLoader loader =
        [&](brelk::common::CancellationToken) -> boost::asio::awaitable<Levels> {
        // Counts the real loads, which shows when the cache answered instead.
        ++loads;
        co_return Levels{"low", "high"};
    };
    const auto choose = [&](std::string name) {
        return run_async(select_effort(std::move(name), cell, loader, cache, {}));
    };
    // "Default" is accepted in any case and needs no list of levels, so nothing has been loaded
    // yet.
    EXPECT_EQ(choose("Default"), true);
    EXPECT_EQ(loads, 0);
    // The match ignores case, and the cell takes the spelling of the loaded list, not that of the
    // caller.
    EXPECT_EQ(choose("HIGH"), true);
    EXPECT_EQ(cell.get(), "high");
    // A level outside the list is refused and leaves the earlier choice in place; the list came
    // from the cache, so the count stays at one.
    EXPECT_EQ(choose("turbo"), false);
    EXPECT_EQ(cell.get(), "high");
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(choose("default"), true);
    // Choosing the default empties the cell instead of storing a word.
    EXPECT_EQ(cell.get(), std::nullopt);
}

}  // namespace

namespace {

TEST(ListModels, NativePagingFetchesByTotal) {
    ScriptedServer server;
    // A total of 250 at 100 a page makes three pages. This one holds m0 to m99.
    std::string page1 = R"({"output":{"total":250,"models":[)";
    for (int i = 0; i < 100; ++i)
        page1 += (i ? "," : "") + std::string(R"({"model":"m)") + std::to_string(i) + "\"}";
    page1 += "]}}";
    server.push(ScriptedResponse::body(200, page1));
    server.push(ScriptedResponse::body(200, page1));  // the same identifiers again count once
    // Holds "last" and 49 names already seen, 50 items in all, so the distinct names add up to 100
    // + 1 = 101.
    std::string page3 = R"({"output":{"total":250,"models":[{"model":"last"})";
    for (int i = 0; i < 49; ++i)
        page3 += std::string(R"(,{"model":"m)") + std::to_string(i) + "\"}";
    page3 += "]}}";
    server.push(ScriptedResponse::body(200, page3));
    ConnectionOptions o;
    o.provider = "alibaba";
    // The listing uses the host of this URL but not its path: the requests checked below go to
    // /api/v1/models.
    o.base_url = server.url("/compatible-mode/v1");
    const auto got = list(nullptr, o, {{"DASHSCOPE_API_KEY", "sk-a"}});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, "ok");
    EXPECT_EQ(got->models.size(), 101u);
    const auto requests = server.requests();
    // The second page brings nothing new and the third is still fetched: the total decides how far
    // to go, not the number of new names.
    ASSERT_EQ(requests.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(requests[i].target,
                  "/api/v1/models?page_no=" + std::to_string(i + 1) + "&page_size=100");
}

TEST(ListModels, OpenRouterReportsCapabilitiesItself) {
    ScriptedServer server;
    server.push(ScriptedResponse::body(200, R"({"data":[{"id":"r1"}]})"));
    ConnectionOptions o;
    o.provider = "openrouter";
    o.base_url = server.url("/v1");
    const auto got = list(nullptr, o, {{"OPENROUTER_API_KEY", "sk-r"}});
    ASSERT_TRUE(got);
    // The same bare item gets the full set of levels from other providers. This one states
    // capabilities in its items, so silence means that no levels are listed.
    EXPECT_EQ(listing_json(*got), R"({"status":"ok","models":["r1"]})");
}

}  // namespace
