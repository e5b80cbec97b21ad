#include "engine/web/WebClient.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/core/Log.h"
#include "engine/platform/DeploySettings.h"

namespace engine {

namespace {

void EnsureCurl() {
    // Never cleaned up: other libraries in the process (the test server's
    // OpenSSL) may still be in use when statics go.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!ready) Log::Error("libcurl could not be initialised");
}

CURLM* Multi(void* p) {
    return static_cast<CURLM*>(p);
}

std::string SchemeOf(const std::string& url) {
    auto colon = url.find("://");
    if (colon == std::string::npos) return {};
    std::string scheme = url.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme;
}

std::string Trimmed(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
        line.remove_suffix(1);
    return std::string(line);
}

void LogFailure(const WebRequest& request) {
    Log::Warning(std::string("Web request failed: ") + request.MethodName() + " " + request.Url() +
                 ": " + request.Error());
}

}  // namespace

// ------------------------------------------------------------------ request

WebRequest::WebRequest(Method method, std::string url, std::string body)
    : m_Method(method), m_Url(std::move(url)), m_Body(std::move(body)) {}

void WebRequest::Abort() {
    if (m_Done) return;
    m_Aborted = true;
    Fail("Request aborted", m_Status);
}

void WebRequest::Append(std::string_view bytes) {
    if (m_Done) return;
    m_Activity += bytes.size();
    m_BodyBytes += bytes.size();
    if (!m_Sink) {
        if (m_Data.size() + bytes.size() > MaxBodyBytesInMemory) {
            Fail("The body is larger than " + std::to_string(MaxBodyBytesInMemory) +
                     " bytes, the most held in memory",
                 m_Status);
            LogFailure(*this);
            return;
        }
        m_Data.append(bytes);
        return;
    }
    if (m_Data.size() < KeptPrefixBytes)
        m_Data.append(bytes.substr(0, KeptPrefixBytes - m_Data.size()));
    if (!m_Sink->Write(bytes)) {
        Fail("Could not store the body: " + m_Sink->Error(), m_Status);
        LogFailure(*this);
    }
}

void WebRequest::SetResponseCode(long status) {
    if (m_Done) return;
    m_Status = status;
    ++m_Activity;
}

void WebRequest::Reserve(uint64_t bytes) {
    // A hint only: a lying Content-Length must not allocate without bound,
    // and a body past the bound fails anyway.
    if (!m_Done && !m_Sink && bytes <= MaxBodyBytesInMemory)
        m_Data.reserve(static_cast<size_t>(bytes));
}

void WebRequest::Complete(long status, std::string_view rest) {
    if (m_Done) return;
    if (!rest.empty()) {
        Append(rest);
        if (m_Done) return;  // the sink refused it
    }
    m_Status = status;
    if (status >= 400)
        m_Error = m_StatusLine.empty() ? "HTTP " + std::to_string(status) : m_StatusLine;
    m_Done = true;
    m_Sink.reset();
}

void WebRequest::Fail(std::string error, long status) {
    if (m_Done) return;
    m_Status = status;
    m_Error = std::move(error);
    m_NetworkError = true;
    m_Done = true;
    m_Sink.reset();
}

// ------------------------------------------------------------------- client

namespace web_detail {
struct Transfer {
    std::shared_ptr<WebRequest> request;
    CURL* easy = nullptr;  // none for a request a handler took
    char error[CURL_ERROR_SIZE] = {};
    long headerStatus = 0;
    std::string statusLine;
    bool framed = false;                // the response being read has a length or chunks
    bool toTheClose = false;            // the final response's body ends with a TLS connection
    std::shared_ptr<bool> closeNotify;  // that connection's: TLS said the end came
    uint64_t seenActivity = 0;
    double lastActivityAt = 0;
    std::string caBundle;  // the bundle this transfer was started with
};
}  // namespace web_detail

namespace {

// A body that runs to the close of its connection can be told from a cut one
// only by TLS's close_notify, and libcurl (7.88 with OpenSSL 3) takes a bare
// close as the end. Each TLS context (one per connection) carries a flag the
// alert sets; the transfer reading such a body keeps a share of it.
int CloseNotifyIndex() {
    static const int index = SSL_CTX_get_ex_new_index(
        0, nullptr, nullptr, nullptr, [](void*, void* flag, CRYPTO_EX_DATA*, int, long, void*) {
            delete static_cast<std::shared_ptr<bool>*>(flag);
        });
    return index;
}

std::shared_ptr<bool> CloseNotifyOf(const SSL_CTX* context) {
    auto* flag =
        static_cast<std::shared_ptr<bool>*>(SSL_CTX_get_ex_data(context, CloseNotifyIndex()));
    return flag ? *flag : nullptr;
}

void OnTlsInfo(const SSL* ssl, int where, int alert) {
    // Only the peer's alert: curl sends its own close_notify as it closes.
    if ((where & SSL_CB_READ_ALERT) == SSL_CB_READ_ALERT && (alert & 0xff) == SSL3_AD_CLOSE_NOTIFY)
        if (auto flag = CloseNotifyOf(SSL_get_SSL_CTX(ssl))) *flag = true;
}

CURLcode OnTlsContext(CURL*, void* context, void*) {
    auto* ctx = static_cast<SSL_CTX*>(context);
    if (SSL_CTX_set_ex_data(ctx, CloseNotifyIndex(),
                            new std::shared_ptr<bool>(std::make_shared<bool>(false))) != 1)
        return CURLE_OUT_OF_MEMORY;
    SSL_CTX_set_info_callback(ctx, &OnTlsInfo);
    return CURLE_OK;
}

// The context handed to OnTlsContext is OpenSSL's only with that backend.
// What is wrong with a CA bundle curl could not load: it is missing, a
// folder, empty, or a file without a certificate in PEM form.
std::string CaBundleProblem(const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) return "there is no such file";
    if (ec) return "cannot look at it: " + ec.message();
    if (std::filesystem::is_directory(status)) return "it is a folder, not a file";
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size == 0) return "the file is empty";
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return std::string("cannot read it: ") + std::strerror(errno);
    std::fclose(file);
    return "it holds no certificate in PEM form that can be read";
}

bool CurlUsesOpenSsl() {
    static const bool openssl = [] {
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        return info && info->ssl_version &&
               std::string_view(info->ssl_version).rfind("OpenSSL", 0) == 0;
    }();
    return openssl;
}

bool HeaderIs(std::string_view line, std::string_view name) {
    if (line.size() < name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
    return true;
}

// Transfer codings are named without regard to case ("Chunked" is chunked
// too); a chunked body taken for one that runs to the close failed over TLS
// whenever the connection stayed open or closed without close_notify.
bool NamesChunked(std::string_view line) {
    std::string value = Trimmed(line);
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return value.find("chunked") != std::string::npos;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto& request = *static_cast<std::shared_ptr<WebRequest>*>(user);
    if (request->IsDone()) return CURL_WRITEFUNC_ERROR;  // aborted: stop the transfer
    request->Append(std::string_view(data, size * count));
    return size * count;
}

// Status lines and headers of every response of the transfer arrive here,
// redirects included; only a final response's status is published while the
// body is still coming, so a watcher never sees a followed 302.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<web_detail::Transfer*>(user);
    std::string_view line(data, size * count);
    t.request->NoteActivity(line.size());
    if (line.rfind("HTTP/", 0) == 0) {
        t.statusLine = Trimmed(line);
        auto space = t.statusLine.find(' ');
        t.headerStatus = space == std::string::npos
                             ? 0
                             : std::strtol(t.statusLine.c_str() + space + 1, nullptr, 10);
        // HTTP/2 and later frame every body.
        t.framed = line.rfind("HTTP/1.", 0) != 0;
    } else if (HeaderIs(line, "content-length:") ||
               (HeaderIs(line, "transfer-encoding:") && NamesChunked(line))) {
        t.framed = true;
    } else if (line == "\r\n" || line == "\n") {
        if (t.headerStatus == 101) {
            // No request here asks to switch: what follows is not HTTP, yet
            // curl would hand it over as the body of a status below 204.
            t.request->Fail("No answer: the server switched protocols (\"" + t.statusLine +
                            "\"), which the request never asked for");
            LogFailure(*t.request);
            return 0;
        }
        bool interim = t.headerStatus < 200 || (t.headerStatus >= 300 && t.headerStatus < 400);
        if (!interim) {
            t.request->SetStatusLine(t.statusLine);
            t.request->SetResponseCode(t.headerStatus);
            struct curl_tlssessioninfo* tls = nullptr;
            // Plain HTTP has no such end to check; internals is set for TLS only.
            t.toTheClose = !t.framed && t.headerStatus != 204 && t.headerStatus != 304 &&
                           curl_easy_getinfo(t.easy, CURLINFO_TLS_SSL_PTR, &tls) == CURLE_OK &&
                           tls && tls->backend == CURLSSLBACKEND_OPENSSL && tls->internals;
            if (t.toTheClose)
                t.closeNotify = CloseNotifyOf(SSL_get_SSL_CTX(static_cast<SSL*>(tls->internals)));
            curl_off_t length = -1;
            if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
                    CURLE_OK &&
                length > 0)
                t.request->Reserve(static_cast<uint64_t>(length));
        }
    }
    return size * count;
}

}  // namespace

WebClient::WebClient() {
    EnsureCurl();
    m_Multi = curl_multi_init();
    // A form of more than 1 KiB would otherwise wait for "100 Continue".
    m_Headers = curl_slist_append(nullptr, "Expect:");
    auto start = std::chrono::steady_clock::now();
    m_Clock = [start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
}

WebClient::~WebClient() {
    for (auto& t : m_Transfers) {
        if (t->easy) {
            curl_multi_remove_handle(Multi(m_Multi), t->easy);
            curl_easy_cleanup(t->easy);
        }
        t->request->Fail("Request aborted: the web client closed", t->request->ResponseCode());
    }
    m_Transfers.clear();
    curl_multi_cleanup(Multi(m_Multi));
    curl_slist_free_all(static_cast<curl_slist*>(m_Headers));
}

WebClient& WebClient::Current() {
    Engine& engine = Engine::Get();
    if (auto* client = engine.FindOwnedService<WebClient>()) return *client;
    auto client = std::make_unique<WebClient>();
    client->SetClock([&engine] { return engine.Time(); });
    // The deployment's CA bundle and time limits (a demo's private CA, a
    // test's shorter limits); a client made by hand keeps the defaults.
    client->SetCaBundle(DeploySettings::Get("caBundle", ""));
    client->SetConnectTimeoutSeconds(
        DeploySettings::GetDouble("connectTimeoutSeconds", client->ConnectTimeoutSeconds(), 0));
    client->SetStallTimeoutSeconds(
        DeploySettings::GetDouble("stallTimeoutSeconds", client->StallTimeoutSeconds(), 0));
    WebClient* raw = client.get();
    engine.AdoptService(ServiceSlot::Web, std::move(client));
    return *raw;
}

std::string WebClient::Escape(std::string_view text) {
    // curl takes a length of 0 to mean "up to the terminating NUL", which an
    // empty view need not have (or point anywhere).
    if (text.empty()) return {};
    EnsureCurl();
    char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    std::string out = escaped ? escaped : "";
    curl_free(escaped);
    return out;
}

std::string WebClient::EncodeForm(const Fields& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out += '&';
        out += Escape(name);
        out += '=';
        out += Escape(value);
    }
    return out;
}

void WebClient::SetHandler(Handler handler) {
    struct FunctionHandler : IWebHandler {
        Handler fn;
        void OnRequest(const std::shared_ptr<WebRequest>& request) override { fn(request); }
    };
    auto adapter = std::make_shared<FunctionHandler>();
    adapter->fn = std::move(handler);
    m_Handler = std::move(adapter);
}

void WebClient::SetHandler(std::shared_ptr<IWebHandler> handler) {
    m_Handler = std::move(handler);
}

std::shared_ptr<WebRequest> WebClient::Post(const std::string& url, const Fields& fields) {
    return Start(std::make_shared<WebRequest>(WebRequest::Method::Post, url, EncodeForm(fields)),
                 false);
}

std::shared_ptr<WebRequest> WebClient::Get(const std::string& url) {
    return Start(std::make_shared<WebRequest>(WebRequest::Method::Get, url), false);
}

std::shared_ptr<WebRequest> WebClient::Get(const std::string& url,
                                           std::shared_ptr<IBodySink> sink) {
    auto request = std::make_shared<WebRequest>(WebRequest::Method::Get, url);
    request->SetSink(std::move(sink));
    return Start(std::move(request), false);
}

std::shared_ptr<WebRequest> WebClient::GetLocalFile(const std::string& url) {
    return Start(std::make_shared<WebRequest>(WebRequest::Method::Get, url), true);
}

bool WebClient::Refuse(WebRequest& request, bool local) {
    const std::string scheme = SchemeOf(request.Url());
    const bool allowed = local ? scheme == "file" : (scheme == "http" || scheme == "https");
    if (allowed) return false;
    request.Fail(local ? "Refused URL: only file:// URLs are read as local files"
                       : "Refused URL: only http:// and https:// URLs are fetched");
    LogFailure(request);
    return true;
}

std::shared_ptr<WebRequest> WebClient::Start(std::shared_ptr<WebRequest> request, bool local) {
    // The scheme rule holds for fakes too, so a test of a caller sees what a
    // real run would do with a file:// path from outside.
    if (Refuse(*request, local)) return request;

    auto t = std::make_unique<Transfer>();
    t->request = request;
    t->lastActivityAt = m_Clock();
    if (m_Handler) {
        // Kept before the handler runs: it may complete the request at once.
        Transfer& kept = *t;
        m_Transfers.push_back(std::move(t));
        std::shared_ptr<IWebHandler> handler = m_Handler;
        handler->OnRequest(kept.request);
        return request;
    }

    CURL* e = curl_easy_init();
    if (!e) {
        request->Fail("libcurl could not make a transfer");
        LogFailure(*request);
        return request;
    }
    t->easy = e;
    curl_easy_setopt(e, CURLOPT_URL, request->Url().c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t->request);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Moravel");
    // A proxy's answer to the tunnel is not the server's: its "200
    // Connection established" must not stand as the status of a request
    // that then fails before the server answers.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // The scheme and peer rules are safety, not tuning: a libcurl that
    // refuses one of them (an older or cut-down build) would fall back to
    // its defaults, so the request is not made at all.
    std::string refused;
    const auto require = [&refused](CURLcode code, const char* what) {
        if (code != CURLE_OK && refused.empty())
            refused = std::string(what) + ": " + curl_easy_strerror(code);
    };
    if (local) {
        require(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "file"), "the scheme rule");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    } else {
        require(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https"), "the scheme rule");
        // A request that began over TLS may not be led out of it: what it
        // carries (a form of analytics) would go on in the clear.
        // curl reads the scheme without regard to case, so this must too.
        const bool secure = SchemeOf(request->Url()) == "https";
        require(curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https"),
                "the redirect scheme rule");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
        // Every API call is a POST: curl's default of going on with a GET,
        // without the form, after a 301 or 302 (which HTTP allows but does
        // not ask for) reaches no function, so an API moved behind one was
        // lost. A 303 asks for a GET and still gets one.
        curl_easy_setopt(e, CURLOPT_POSTREDIR,
                         static_cast<long>(CURL_REDIR_POST_301 | CURL_REDIR_POST_302));
    }
    require(curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L), "peer verification");
    require(curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L), "host name verification");
    if (CurlUsesOpenSsl())
        require(curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &OnTlsContext),
                "the TLS end-of-body rule");
    if (!m_CaBundle.empty()) {
        require(curl_easy_setopt(e, CURLOPT_CAINFO, m_CaBundle.c_str()), "the CA bundle");
        t->caBundle = m_CaBundle;
    }
    if (!refused.empty()) {
        curl_easy_cleanup(e);
        request->Fail("libcurl refused " + refused);
        LogFailure(*request);
        return request;
    }
    // A setting far past any real wait (1e300) must not overflow the cast.
    constexpr double kMaxConnectTimeoutSeconds = 1e6;
    // Below a millisecond the count would be 0, which asks for curl's own 300 s.
    if (m_ConnectTimeout > 0)
        curl_easy_setopt(
            e, CURLOPT_CONNECTTIMEOUT_MS,
            std::max(1L, static_cast<long>(std::min(m_ConnectTimeout, kMaxConnectTimeoutSeconds) *
                                           1000)));
    if (request->GetMethod() == WebRequest::Method::Post) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request->Body().size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request->Body().c_str());
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(m_Headers));
    }
    if (CURLMcode code = curl_multi_add_handle(Multi(m_Multi), e); code != CURLM_OK) {
        curl_easy_cleanup(e);
        request->Fail(std::string("libcurl refused the transfer: ") + curl_multi_strerror(code));
        LogFailure(*request);
        return request;
    }
    m_Transfers.push_back(std::move(t));
    return request;
}

void WebClient::Finish(Transfer& t, int curlCode) {
    WebRequest& request = *t.request;
    if (request.IsDone()) return;  // aborted or stalled earlier
    if (curlCode == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        if (t.toTheClose && !(t.closeNotify && *t.closeNotify)) {
            request.Fail(
                "The connection closed without TLS's close_notify, and the body had no "
                "length: it may have been cut short",
                request.ResponseCode());
            LogFailure(request);
            return;
        }
        request.SetStatusLine(t.statusLine);
        request.Complete(status);
        return;
    }
    // The status stays what watchers were shown: a final response's, or 0
    // (a redirect that was refused leaves none).
    std::string why = t.error[0] ? t.error : curl_easy_strerror(static_cast<CURLcode>(curlCode));
    // curl names the bundle it could not use but not why, which is the
    // first thing whoever set caBundle needs to know.
    if (curlCode == CURLE_SSL_CACERT_BADFILE && !t.caBundle.empty())
        why += " (" + CaBundleProblem(t.caBundle) + ")";
    request.Fail(std::move(why), request.ResponseCode());
    LogFailure(request);
}

void WebClient::CheckStalls() {
    const double now = m_Clock();
    for (auto& t : m_Transfers) {
        WebRequest& request = *t->request;
        if (request.IsDone()) continue;
        if (t->easy) {
            // Bytes sent count as life too (a slow upload is not a stall).
            curl_off_t sent = 0;
            curl_easy_getinfo(t->easy, CURLINFO_SIZE_UPLOAD_T, &sent);
            const uint64_t activity = request.Activity() + static_cast<uint64_t>(sent);
            if (activity != t->seenActivity) {
                t->seenActivity = activity;
                t->lastActivityAt = now;
                continue;
            }
        } else if (request.Activity() != t->seenActivity) {
            t->seenActivity = request.Activity();
            t->lastActivityAt = now;
            continue;
        }
        if (m_StallTimeout > 0 && now - t->lastActivityAt >= m_StallTimeout) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", m_StallTimeout);
            request.Fail(std::string("No data received for ") + seconds + " seconds",
                         request.ResponseCode());
            LogFailure(request);
        }
    }
}

void WebClient::Sweep() {
    auto done = [this](const std::unique_ptr<Transfer>& t) {
        if (!t->request->IsDone()) return false;
        if (t->easy) {
            curl_multi_remove_handle(Multi(m_Multi), t->easy);
            curl_easy_cleanup(t->easy);
        }
        return true;
    };
    m_Transfers.erase(std::remove_if(m_Transfers.begin(), m_Transfers.end(), done),
                      m_Transfers.end());
}

void WebClient::OnFrame() {
    if (IsBusy()) {
        int running = 0;
        curl_multi_perform(Multi(m_Multi), &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(Multi(m_Multi), &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            Transfer* t = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
            if (t) Finish(*t, message->data.result);
        }
    }
    if (m_Handler) {
        std::shared_ptr<IWebHandler> handler = m_Handler;
        handler->OnFrame();
    }
    CheckStalls();
    Sweep();
}

bool WebClient::IsBusy() const {
    for (const auto& t : m_Transfers)
        if (t->easy && !t->request->IsDone()) return true;
    return false;
}

void WebClient::WaitForActivity(double seconds) {
    if (seconds <= 0 || !IsBusy()) return;
    const int ms = static_cast<int>(std::min(seconds, 3600.0) * 1000 + 0.5);
    curl_multi_poll(Multi(m_Multi), nullptr, 0, ms, nullptr);
}

void WebClient::Interrupt() {
    curl_multi_wakeup(Multi(m_Multi));
}

size_t WebClient::InFlight() const {
    return static_cast<size_t>(
        std::count_if(m_Transfers.begin(), m_Transfers.end(),
                      [](const std::unique_ptr<Transfer>& t) { return !t->request->IsDone(); }));
}

UntilAwaiter WaitForRequest(std::shared_ptr<WebRequest> request) {
    return UntilAwaiter{[request = std::move(request)] { return !request || request->IsDone(); }};
}

}  // namespace engine
