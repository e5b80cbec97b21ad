/*
 * Routes requests by path to the administration, the API functions, the GeoIP record or the
 * content files, and answers through a callback. What can be decided without storage is answered
 * at once; the rest goes through Submit as a task for the storage worker, whose finish step calls
 * the callback with the result or with a 500. Handlers give their tasks copies or shared pointers,
 * since the request does not live until the task runs. Faults can replace, delay or cut answers on
 * the way, and counters behind a mutex record what was asked for.
 */
#include "backend/Service.h"

#include <charconv>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/Log.h"
#include "backend/Text.h"

namespace backend {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* kContentPrefix = "/content/";
constexpr const char* kAdminPrefix = "/__admin/";

// By default dump throws on text that is not valid UTF-8; the replace handler puts a replacement
// character there instead. The indent of -1 keeps the output on one line.
template <class Json>
std::string Dump(const Json& value) {
    // Texts come from clients as bytes; odd ones are shown, never rejected here.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Reply PlainText(unsigned status, std::string text) {
    Reply reply;
    reply.status = status;
    reply.contentType = "text/plain; charset=utf-8";
    reply.body = std::move(text);
    return reply;
}

Reply JsonReply(unsigned status, std::string body) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

// HTTP asks a 405 to name what the resource does answer.
Reply WrongMethod(Reply reply, const char* allowed) {
    // Overwrites the status the reply was built with, so a Refusal made with its default status
    // still goes out as 405.
    reply.status = 405;
    reply.allow = allowed;
    return reply;
}

// Every general-purpose HTTP server answers HEAD where it answers GET
// (wget --spider, link checkers and caches ask it); the transport sends the
// header only.
bool IsGetOrHead(const std::string& method) {
    return method == "GET" || method == "HEAD";
}

// Routing compares plain paths, so the query is cut off first: "/json/?a=1" becomes "/json/".
// Percent escapes are left as they are.
std::string PathOf(const std::string& target) {
    const auto query = target.find('?');
    return query == std::string::npos ? target : target.substr(0, query);
}

// A request sent as to a proxy names the scheme and host before the path
// ("POST http://host:port/kelmoApi/..."); HTTP/1.1 servers must take it, and
// its host then stands for the Host header.
void TakeAbsoluteForm(HttpRequest& request) {
    const std::string lower = AsciiLower(request.target.substr(0, 8));
    std::size_t authority = 0;
    if (lower.starts_with("http://")) {
        authority = 7;
    } else if (lower.starts_with("https://")) {
        authority = 8;
    } else {
        return;
    }
    const auto end = request.target.find_first_of("/?", authority);
    request.host = request.target.substr(authority, end - authority);
    if (end == std::string::npos) {
        request.target = "/";
    } else if (request.target[end] == '?') {
        request.target = "/" + request.target.substr(end);
    } else {
        request.target.erase(0, end);
    }
}

// Compares the media type alone, in lower case: "Application/X-WWW-Form-Urlencoded ;
// charset=utf-8" is cut at the semicolon, loses its trailing space and matches.
bool IsFormContentType(const std::string& contentType) {
    if (contentType.empty()) return true;  // some clients leave it out; the body decides
    const std::string lower = AsciiLower(contentType);
    const auto semicolon = lower.find(';');
    std::string media = lower.substr(0, semicolon);
    // HTTP allows spaces and tabs before the parameters.
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.pop_back();
    return media == "application/x-www-form-urlencoded";
}

// The fields a data function cannot do without, in the order the app sends them.
struct DataFunction {
    const char* name;
    std::vector<const char*> required;
};

// HandleApi checks requests against this table but picks the work by name. A function added here
// needs its own branch there, because a name without one falls through to the code for
// dataGetContents.
const std::vector<DataFunction>& DataFunctions() {
    static const std::vector<DataFunction> functions = {
        {"applicationUpdateCheck", {"bundleIdentifier", "platform"}},
        {"dataGetOsUUID", {"type", "platform", "lang"}},
        {"dataGetAppUUID", {"bundleIdentifier", "version", "lang"}},
        {"dataGetUserUUID", {"type", "lang"}},
        {"dataGetConfigUUID", {"UUID_app", "UUID_os", "UUID_user"}},
        {"dataGetContents", {"UUID_config"}},
    };
    return functions;
}

// Where each "stats" function stores its record; events name their table.
const std::map<std::string, std::string, std::less<>>& StatsFunctions() {
    // The transparent std::less<> lets IsKnownFunction look up a string_view without building a
    // string. An empty table name tells HandleStats to take the table from the form.
    static const std::map<std::string, std::string, std::less<>> functions = {
        {"statsCrateNew", "kl_stats_sessions"},
        {"statsAddEvent", ""},
        {"statsAddUpdateMeta", "kl_stats_meta"},
        {"statsAddUpdateUser", "kl_stats_users"},
        {"statsAddUpdateHardware", "kl_stats_hardware"},
        {"statsAddUpdateSoftware", "kl_stats_software"},
    };
    return functions;
}

// The only tables a client may choose by name. The refusal text in HandleStats spells them out
// again and has to change with this list.
const std::vector<std::string_view>& EventTables() {
    static const std::vector<std::string_view> tables = {
        "kl_stats_localization_events", "kl_stats_app_events", "kl_stats_user_events"};
    return tables;
}

// Reads the same tables HandleApi dispatches on, so the two stay in step; connectionCheck stands
// in neither table and is named by hand.
bool IsKnownFunction(std::string_view function) {
    if (function == "connectionCheck" || StatsFunctions().count(function)) return true;
    for (const auto& data : DataFunctions()) {
        if (function == data.name) return true;
    }
    return false;
}

// Gives a list with one object, such as [{"UUID":"ab"}], as text, because ApiAnswer takes its
// result as a string.
std::string UuidResult(const std::string& uuid) {
    return Dump(json::array({json{{"UUID", uuid}}}));
}

// A content path as this service writes it: /content/<uuid>/<version>/<file name>.
struct ContentPath {
    std::string uuid;
    std::int64_t version = 0;
    std::string fileName;
};

// Takes apart the paths that dataGetContents hands out and gives nullopt for other shapes.
// "/content/ab/12/x.bin" yields uuid "ab", version 12 and file name "x.bin", provided
// IsSafeIdentifier accepts the first piece.
std::optional<ContentPath> ParseContentPath(std::string_view path) {
    if (path.rfind(kContentPrefix, 0) != 0) return std::nullopt;
    path.remove_prefix(std::string_view(kContentPrefix).size());
    std::vector<std::string_view> pieces;
    while (!path.empty()) {
        const auto slash = path.find('/');
        pieces.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
        // A path ending in a slash gets an empty last piece. Without it "/content/ab/12/x.bin/"
        // would pass as three pieces; with it there are four and the path is refused.
        if (path.empty()) pieces.emplace_back();
    }
    // The emptiness test must come before front(), which is undefined on an empty view. Refusing a
    // leading dot rules out "." and ".." as well as hidden files.
    if (pieces.size() != 3 || !IsSafeIdentifier(pieces[0]) || pieces[1].empty() ||
        pieces[2].empty() || pieces[2].front() == '.') {
        return std::nullopt;
    }
    // Only plain ASCII letters, digits, dot, dash and underscore pass, so a percent escape or a
    // backslash ends in nullopt.
    for (const char c : pieces[2]) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                        (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '_';
        if (!ok) return std::nullopt;
    }
    ContentPath parsed;
    const auto [end, ec] =
        std::from_chars(pieces[1].data(), pieces[1].data() + pieces[1].size(), parsed.version);
    // from_chars stops at the first character it cannot use, so "12a" is caught by comparing the
    // end pointer. A number too large for 64 bits sets ec, and zero or negative versions fail the
    // last test.
    if (ec != std::errc() || end != pieces[1].data() + pieces[1].size() || parsed.version < 1) {
        return std::nullopt;
    }
    parsed.uuid = std::string(pieces[0]);
    parsed.fileName = std::string(pieces[2]);
    return parsed;
}

}  // namespace

// The result is itself JSON text and travels as a string, so an empty list is sent as
// "result":"[]" and the client parses twice. ordered_json keeps the fields in the order they are
// set here.
Reply ApiAnswer(const std::string& query, bool success, const std::string& result,
                const std::string& error, unsigned status) {
    ordered_json answer;
    answer["result"] = result;
    answer["query"] = query;
    answer["success"] = success;
    answer["error"] = error;
    return JsonReply(status, Dump(answer));
}

// Some storage tasks call this too. Their run has then succeeded, so the client gets this error
// and not a storage failure; if the run is tried again, the warning is logged again.
Reply Refusal(const std::string& function, const std::string& error, unsigned status) {
    LogWarning("refused " + function + ": " + error);
    return ApiAnswer(function, false, "", error, status);
}

Service::Service(DbWorker& worker, Faults& faults, ServiceOptions options)
    : m_Worker(worker), m_Faults(faults), m_Options(std::move(options)) {
    // Brings the base path to the form Handle relies on, with a slash at both ends: "kelmoApi"
    // becomes "/kelmoApi/". An empty one becomes "/", which the check below then refuses as a
    // prefix of the other paths.
    if (m_Options.basePath.empty() || m_Options.basePath.front() != '/') {
        m_Options.basePath.insert(m_Options.basePath.begin(), '/');
    }
    if (m_Options.basePath.back() != '/') m_Options.basePath.push_back('/');
    // The functions' paths are matched first, so a base path above GeoIP or
    // the content files would answer their requests as unknown functions and
    // every download would fail without a word.
    const std::string& base = m_Options.basePath;
    const std::string_view admin = kAdminPrefix;
    // The second condition covers the opposite case for administration: Handle tests that prefix
    // before the base path, so functions under "/__admin/api/" could be taken for administration
    // requests.
    for (const std::string_view other :
         {std::string_view("/json/"), std::string_view(kContentPrefix), admin}) {
        if (other.starts_with(base) || (other == admin && base.starts_with(admin))) {
            throw std::runtime_error("the API base path " + base + " would take the place of " +
                                     std::string(other) + "; choose another");
        }
    }
}

// For work whose whole answer can be made inside the storage task. The run step fills a slot it
// shares with the finish step, and only finish replies, when it is known whether the work
// succeeded. The run may happen more than once, so make must bear being repeated and must not use
// up what it captured.
template <class Make>
void Service::Submit(ReplyCallback reply, std::string query, Make make) {
    auto answer = std::make_shared<Reply>();
    DbTask task;
    task.run = [answer, make = std::move(make)](Store& store) mutable { *answer = make(store); };
    task.finish = [answer, reply = std::move(reply), query = std::move(query)](
                      bool ok, const std::string& error) {
        if (ok) {
            reply(std::move(*answer));
        } else {
            reply(ApiAnswer(query, false, "", "storage failure: " + error, 500));
        }
    };
    m_Worker.Submit(std::move(task));
}

// Splits the job in two: work runs in the storage task and may be repeated, answer runs in the
// finish step. Anything that must happen once per request, such as spending a fault, belongs in
// answer.
template <class Work, class Answer>
void Service::Submit(ReplyCallback reply, std::string query, Work work, Answer answer) {
    using Result = decltype(work(std::declval<Store&>()));
    // The outer optional says whether work has delivered anything, and emplace replaces the value
    // of an earlier try. For content files Result is itself an optional, so "no such file" stays
    // distinct from "no result".
    auto result = std::make_shared<std::optional<Result>>();
    DbTask task;
    task.run = [result, work = std::move(work)](Store& store) mutable {
        result->emplace(work(store));
    };
    task.finish = [result, reply = std::move(reply), query = std::move(query),
                   answer = std::move(answer)](bool ok, const std::string& error) {
        if (ok && result->has_value()) {
            reply(answer(std::move(**result)));
        } else {
            reply(ApiAnswer(query, false, "", "storage failure: " + error, 500));
        }
    };
    m_Worker.Submit(std::move(task));
}

// A kind seen for the first time starts at zero and adds an entry for good, so callers must pass
// names from a bounded set and never raw client text.
void Service::Count(const std::string& kind) {
    std::lock_guard lock(m_CountersMutex);
    ++m_Counters[kind];
}

// Takes the same lock as Count, so the listing is one consistent moment and the map cannot change
// while it is walked.
std::string Service::DescribeCounters() const {
    std::lock_guard lock(m_CountersMutex);
    json counters = json::object();
    for (const auto& [kind, count] : m_Counters) counters[kind] = count;
    return Dump(counters);
}

// Counts only the connections that are to be refused; the caller does the refusing when this
// returns true.
bool Service::RefuseConnection() {
    if (!m_Faults.Refusing()) return false;
    Count("refused connections");
    return true;
}

// The query field stays empty because no function name is known at this point.
Reply Service::TransportError(unsigned status, const std::string& why, const std::string& peer) {
    // One client can send thousands of these a second; the log must name it.
    LogWarning("refused a request from " + peer + ": " + why);
    return ApiAnswer("", false, "", why, status);
}

namespace {

// Whether a Host header names this machine by its loopback name or address.
bool NamesLoopback(std::string_view host) {
    std::string_view name = host;
    if (name.starts_with('[')) {
        const auto end = name.find(']');
        if (end == std::string_view::npos) return false;
        name = name.substr(1, end - 1);
    } else if (const auto colon = name.find(':');
               colon != std::string_view::npos &&
               name.find(':', colon + 1) == std::string_view::npos) {
        name = name.substr(0, colon);
    }
    return IsLoopbackName(name);
}

}  // namespace

// The administration paths trust loopback peers, and a browser on this
// machine is one: a page of any site may post to 127.0.0.1, or reach it under
// its own host name by rebinding that name. Browsers name the page's origin
// and the host they think they talk to; tools such as curl send no origin.
std::string Service::AdminRefusal(const HttpRequest& request) const {
    // An origin is refused whatever it names, so a page served from this machine is turned away as
    // well.
    if (!request.origin.empty()) {
        return "administration requests from a web page (Origin: " + request.origin +
               ") are refused";
    }
    // A missing host passes, since simple clients may leave it out. For a request in absolute form
    // this is the host taken from the target, as Handle rewrites the request first.
    if (!request.host.empty() && !NamesLoopback(request.host)) {
        return "administration requests must name a loopback host, not " + request.host;
    }
    return {};
}

// On the other listeners two things must hold: the main address is a loopback one, and so is the
// peer. A false result is not an error in itself; Handle goes on, and the path ends in the same
// 404 as an unknown one.
bool Service::AdminAllowed(const HttpRequest& request) const {
    if (request.listener == ListenerKind::Admin) return true;
    return m_Options.adminOnServiceListeners && request.peerIsLoopback;
}

// The order matters: the absolute form is resolved before the path and host are looked at, and
// administration comes before the base path. Each branch either replies or passes the callback on,
// and then returns.
void Service::Handle(HttpRequest request, ReplyCallback reply) {
    TakeAbsoluteForm(request);
    const std::string path = PathOf(request.target);
    if (path.rfind(kAdminPrefix, 0) == 0 && AdminAllowed(request)) {
        if (const std::string refusal = AdminRefusal(request); !refusal.empty()) {
            LogWarning("refused an administration request from " + request.peerAddress + ": " +
                       refusal);
            return reply(PlainText(403, refusal + "\n"));
        }
        return HandleAdmin(path, request, std::move(reply));
    }
    if (request.listener == ListenerKind::Admin) {
        return reply(PlainText(404, "the admin listener serves /__admin/ only\n"));
    }
    if (path.rfind(m_Options.basePath, 0) == 0) {
        // What follows the base path is the function name: "/kelmoApi/dataGetContents" passes on
        // "dataGetContents", and the bare base path passes an empty string. The method is checked
        // later, after counting and faults.
        return HandleApi(path.substr(m_Options.basePath.size()), request, std::move(reply));
    }
    if (path == "/json/" || path == "/json") {
        if (!IsGetOrHead(request.method)) {
            return reply(
                WrongMethod(PlainText(405, "GeoIP answers GET and HEAD only\n"), "GET, HEAD"));
        }
        return HandleGeoIp(request, std::move(reply));
    }
    if (path.rfind(kContentPrefix, 0) == 0) {
        if (!IsGetOrHead(request.method)) {
            return reply(
                WrongMethod(PlainText(405, "content answers GET and HEAD only\n"), "GET, HEAD"));
        }
        return HandleContent(path, std::move(reply));
    }
    reply(PlainText(404, "404 Not Found\n"));
}

void Service::HandleApi(const std::string& function, HttpRequest& request, ReplyCallback reply) {
    // Counted by name only when the name is one of ours: a client could
    // otherwise grow the counters without bound, one made-up name at a time.
    Count(function.empty()            ? "api (no function)"
          : IsKnownFunction(function) ? function
                                      : "api (unknown function)");
    // Taken before the method and the body are checked, so a request that would have been refused
    // meets the fault too.
    if (auto fault = m_Faults.TakeApi(function)) {
        switch (fault->mode) {
            case ApiFaultMode::Status:
                return reply(ApiAnswer(
                    function, false, "",
                    "fault mode: answered with HTTP status " + std::to_string(fault->status),
                    static_cast<unsigned>(fault->status)));
            case ApiFaultMode::Fail:
                return reply(
                    ApiAnswer(function, false, "",
                              fault->error.empty() ? "fault mode: refused" : fault->error));
            case ApiFaultMode::NotJson: {
                Reply broken;
                broken.contentType = "text/html";
                broken.body = "<html><body>Service temporarily unavailable</body></html>";
                return reply(std::move(broken));
            }
            case ApiFaultMode::Stall: {
                Reply stall;
                stall.stall = true;
                return reply(std::move(stall));
            }
            // Wraps the callback and then goes on as usual. Every later exit replies through the
            // wrapper, so refusals and storage failures are delayed like good answers.
            case ApiFaultMode::Delay: {
                // The request is handled now; its answer waits.
                reply = [inner = std::move(reply), seconds = fault->seconds](Reply answer) {
                    answer.delaySeconds = seconds;
                    inner(std::move(answer));
                };
                break;
            }
        }
    }
    if (request.method != "POST") {
        return reply(WrongMethod(
            Refusal(function, "API functions are called with POST, not " + request.method),
            "POST"));
    }
    if (!IsFormContentType(request.contentType)) {
        return reply(Refusal(function, "the body must be application/x-www-form-urlencoded, not " +
                                           request.contentType));
    }
    if (!request.contentEncoding.empty() && AsciiLower(request.contentEncoding) != "identity") {
        return reply(Refusal(function, "the body is sent with Content-Encoding " +
                                           request.contentEncoding +
                                           ", which this service does not decode; send the form "
                                           "as it is"));
    }
    FormParse parse = ParseForm(request.body);
    if (!parse.error.empty()) {
        return reply(Refusal(function, "malformed form: " + parse.error));
    }
    Form& form = parse.form;

    // HandleStats gets the form by reference and must take what it needs before it returns,
    // because the form is local to this call.
    if (StatsFunctions().count(function)) return HandleStats(function, form, std::move(reply));
    // Answered without the storage worker, so it shows that the service can be reached and says
    // nothing about the store.
    if (function == "connectionCheck") return reply(ApiAnswer(function, true, "[]", ""));

    const DataFunction* data = nullptr;
    for (const auto& candidate : DataFunctions()) {
        if (function == candidate.name) data = &candidate;
    }
    if (!data) {
        return reply(Refusal(function, "unknown API function \"" + function + "\""));
    }
    // The lookups below dereference Find without a test and depend on this loop. A field read in a
    // branch must therefore be in that function's required list.
    for (const char* field : data->required) {
        if (!form.Has(field)) {
            return reply(Refusal(function, std::string("missing field \"") + field + "\""));
        }
    }
    // The parsed form ends with this call while the task runs later, so it moves into shared
    // ownership. The closures copy the pointer, not the fields, and form must not be used from
    // here on.
    auto values = std::make_shared<Form>(std::move(form));
    const auto field = [values](const char* name) { return *values->Find(name); };

    if (function == "applicationUpdateCheck") {
        return Submit(std::move(reply), function, [function, field](Store& store) {
            ordered_json list = ordered_json::array();
            for (const auto& v : store.Versions(field("bundleIdentifier"), field("platform"))) {
                ordered_json record;
                record["UUID"] = v.uuid;
                record["bundleID"] = v.bundleId;
                record["major"] = v.major;
                record["minor"] = v.minor;
                record["review"] = v.review;
                record["platform"] = v.platform;
                record["flag"] = v.flag;
                record["updateUrl"] = v.updateUrl;
                list.push_back(record);
            }
            return ApiAnswer(function, true, Dump(list), "");
        });
    }
    if (function == "dataGetOsUUID") {
        return Submit(std::move(reply), function, [function, field](Store& store) {
            return ApiAnswer(
                function, true,
                UuidResult(store.OsUuid(field("type"), field("platform"), field("lang"))), "");
        });
    }
    if (function == "dataGetAppUUID") {
        return Submit(std::move(reply), function, [function, field](Store& store) {
            return ApiAnswer(function, true,
                             UuidResult(store.AppUuid(field("bundleIdentifier"), field("version"),
                                                      field("lang"))),
                             "");
        });
    }
    if (function == "dataGetUserUUID") {
        return Submit(std::move(reply), function, [function, field](Store& store) {
            return ApiAnswer(function, true,
                             UuidResult(store.UserUuid(field("type"), field("lang"))), "");
        });
    }
    if (function == "dataGetConfigUUID") {
        return Submit(std::move(reply), function, [function, field](Store& store) {
            const ConfigLookup lookup =
                store.ConfigFor(field("UUID_app"), field("UUID_os"), field("UUID_user"));
            // ConfigFor reports why it found nothing; that reason reaches the client as an
            // ordinary refusal.
            if (!lookup.uuid) return Refusal(function, lookup.error);
            return ApiAnswer(function, true, UuidResult(*lookup.uuid), "");
        });
    }
    // dataGetContents
    const std::string base = m_Options.publicBaseUrl;
    // The one data function left, so its name is not tested. The base URL is captured by value,
    // which keeps the task from reading the service's options.
    Submit(std::move(reply), function, [function, field, base](Store& store) {
        const std::string config = field("UUID_config");
        // Keeps an unknown configuration apart from a known one without contents, which succeeds
        // with an empty list.
        if (!store.ConfigExists(config)) {
            return Refusal(function, "UUID_config names no configuration");
        }
        ordered_json list = ordered_json::array();
        for (const auto& entry : store.LatestContents(config)) {
            ordered_json item;
            item["UUID"] = entry.uuid;
            item["path"] = base + kContentPrefix + entry.uuid + "/" +
                           std::to_string(entry.version) + "/" + entry.fileName;
            item["version"] = std::to_string(entry.version);
            item["mime_type"] = entry.mimeType;
            item["size"] = entry.size;
            list.push_back(item);
        }
        return ApiAnswer(function, true, Dump(list), "");
    });
}

// Call it only with a name from StatsFunctions: the result of find is used without a test.
void Service::HandleStats(const std::string& function, const Form& form, ReplyCallback reply) {
    std::string tableName = StatsFunctions().find(function)->second;
    // The client names the table here, so it is held to EventTables; an event sent for
    // kl_stats_users, for example, is refused.
    if (tableName.empty()) {
        const std::string* named = form.Find("table_name");
        if (!named) return reply(Refusal(function, "missing field \"table_name\""));
        bool known = false;
        for (const auto candidate : EventTables()) known = known || candidate == *named;
        if (!known) {
            return reply(Refusal(function, "unknown table_name \"" + *named +
                                               "\"; events go to kl_stats_localization_events, "
                                               "kl_stats_app_events or kl_stats_user_events"));
        }
        tableName = *named;
    }
    const StatsTable* table = FindStatsTable(tableName);
    const std::string* key = form.Find(table->key);
    if (!key || key->empty()) {
        return reply(
            Refusal(function, "missing identifier field \"" + std::string(table->key) + "\""));
    }
    // Names the function, the table and the record's key. After the store has answered, the
    // outcome is added, as in "statsAddUpdateUser kl_stats_users u1 stored"; a storage failure
    // reports it without the ending.
    const std::string query = function + " " + tableName + " " + *key;
    auto record = std::make_shared<StatsRecord>(ReadStatsRecord(*table, form));
    Submit(
        std::move(reply), query, [record](Store& store) { return store.StoreStats(*record); },
        [query](StatsOutcome outcome) {
            // All three outcomes count as success, so a client that sends a record again is not
            // told that it failed.
            const char* said = outcome == StatsOutcome::Stored    ? " stored"
                               : outcome == StatsOutcome::Updated ? " updated"
                                                                  : " already stored";
            return ApiAnswer(query + said, true, "[]", "");
        });
}

void Service::HandleContent(const std::string& path, ReplyCallback reply) {
    Count("content");
    const auto parsed = ParseContentPath(path);
    // A malformed path gets the same answer as a missing file and never reaches the store.
    if (!parsed) return reply(PlainText(404, "404 Not Found\n"));
    Faults* faults = &m_Faults;
    // The fault is taken once the lookup is done, not inside it: a lookup
    // may run twice (when its transaction is tried again), and a counted
    // fault must be spent by one request only.
    Submit(
        std::move(reply), "content",
        [parsed = *parsed](Store& store) {
            return store.FindContentFile(parsed.uuid, parsed.version, parsed.fileName);
        },
        [path, faults](std::optional<ContentFile> file) {
            // Returning here leaves the faults untouched, so a request for a missing file spends
            // none.
            if (!file) return PlainText(404, "404 Not Found\n");
            Reply answer;
            answer.contentType = file->mimeType;
            answer.file = FileReply{file->path, file->size, file->size, 0};
            const auto fault = faults->TakeContent(path);
            if (!fault) return answer;
            switch (fault->mode) {
                case ContentFaultMode::NoContent:
                    return PlainText(204, "");
                case ContentFaultMode::NotFoundBody: {
                    Reply page;
                    page.contentType = "text/html";
                    page.body =
                        "<html><head><title>404 Not Found</title></head><body><h1>Not "
                        "Found</h1></body></html>";
                    return page;
                }
                case ContentFaultMode::Truncate: {
                    // Without a byte count half the file is sent: 500 bytes of 1001. A count that
                    // reaches the size is lowered to one byte less, so 50 for a 10-byte file
                    // becomes 9 and the file still arrives short. Only sendBytes changes; the rest
                    // of the file reply stays as it was.
                    std::uint64_t send = fault->bytes.value_or(file->size / 2);
                    if (file->size > 0 && send >= file->size) send = file->size - 1;
                    answer.file->sendBytes = send;
                    return answer;
                }
                case ContentFaultMode::Stall:
                    // The file is dropped from the reply, leaving only the mark to stall.
                    answer.file.reset();
                    answer.stall = true;
                    return answer;
                case ContentFaultMode::Trickle:
                    answer.file->bytesPerSecond = fault->rate;
                    return answer;
            }
            // Each case above returns, so this is reached only by a mode that has no case.
            return answer;
        });
}

void Service::HandleGeoIp(const HttpRequest& request, ReplyCallback reply) {
    Count("geoip");
    // Copied because the request is gone when the task runs.
    const std::string peer = request.peerAddress;
    Submit(std::move(reply), "geoip", [peer](Store& store) {
        // These defaults also decide which keys exist at all: the stored record can change their
        // values but cannot add others.
        ordered_json record;
        record["ip"] = peer;
        record["country_code"] = "";
        record["country_name"] = "";
        record["region_code"] = "";
        record["region_name"] = "";
        record["city"] = "";
        record["zip_code"] = "";
        record["time_zone"] = "";
        record["latitude"] = 0.0;
        record["longitude"] = 0.0;
        record["metro_code"] = 0;
        if (const auto stored = store.Setting("geoip")) {
            // With exceptions turned off, broken text gives a discarded value, which is not an
            // object and so ends in the error branch with the defaults kept.
            const json configured = json::parse(*stored, nullptr, false);
            if (configured.is_object()) {
                for (auto it = configured.begin(); it != configured.end(); ++it) {
                    // From a stored {"city":"Oslo","x":1} the city is taken and x is dropped,
                    // while ip keeps the peer's address.
                    if (record.contains(it.key())) record[it.key()] = it.value();
                }
            } else {
                LogError("the stored GeoIP record is not a JSON object; answering defaults");
            }
        }
        // A stored record with an empty ip means the caller's own address.
        if (record["ip"] == "") record["ip"] = peer;
        return JsonReply(200, Dump(record));
    });
}

// Makes no access checks of its own; Handle must have passed AdminAllowed and AdminRefusal first.
void Service::HandleAdmin(const std::string& path, const HttpRequest& request,
                          ReplyCallback reply) {
    if (path == "/__admin/fault") {
        if (request.method == "POST") {
            // Apply gives an empty string on success and otherwise the reason, which goes back
            // with status 400.
            const std::string error = m_Faults.Apply(request.body);
            if (!error.empty()) {
                LogWarning("fault change refused: " + error);
                return reply(JsonReply(400, Dump(json{{"error", error}})));
            }
            LogInfo("faults now: " + m_Faults.Describe());
        } else if (request.method != "GET") {
            return reply(WrongMethod(PlainText(405, "use GET or POST\n"), "GET, POST"));
        }
        // A GET and a successful POST both end here, so a change is answered with the faults as
        // they now stand.
        return reply(JsonReply(200, m_Faults.Describe()));
    }
    // Other methods on this path and on the health path fall through to the 404 at the end, not to
    // a 405.
    if (path == "/__admin/counters" && request.method == "GET") {
        return reply(JsonReply(200, DescribeCounters()));
    }
    if (path == "/__admin/health" && request.method == "GET") {
        return reply(JsonReply(200, R"({"ok":true})"));
    }
    reply(PlainText(404, "unknown admin path\n"));
}

}  // namespace backend
