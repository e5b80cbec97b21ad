#include "engine/web/WebClient.h"

#include <curl/curl.h>

#include <algorithm>

#include "engine/core/Log.h"
#include "engine/platform/DeploySettings.h"

namespace engine {

namespace {
struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlGlobal() { curl_global_cleanup(); }
};
CurlGlobal& EnsureCurl() {
    static CurlGlobal g;
    return g;
}
}  // namespace

WebRequest::WebRequest(Method method, std::string url, std::string body)
    : m_Method(method), m_Url(std::move(url)), m_Body(std::move(body)) {}

void WebRequest::Abort() {
    if (m_Done) return;
    m_Aborted = true;
    Fail("Request aborted");
}

void WebRequest::Complete(long status, std::string body) {
    if (m_Done) return;
    m_Status = status;
    m_Data = std::move(body);
    m_Done = true;
}

void WebRequest::Fail(const std::string& error, long status) {
    if (m_Done) return;
    m_Status = status;
    m_Error = error;
    m_NetworkError = true;
    m_Done = true;
}

struct WebClient::Transfer {
    std::shared_ptr<WebRequest> request;
    CURL* easy = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    uint64_t lastBytes = 0;
    double lastProgressAt = 0;
    std::string body;
};

namespace {
size_t OnData(char* data, size_t size, size_t count, void* user) {
    auto* request = static_cast<WebRequest*>(user);
    if (request->IsDone()) return 0;  // aborted: stop the transfer
    request->Append(std::string_view(data, size * count));
    return size * count;
}
}  // namespace

WebClient::WebClient() {
    EnsureCurl();
    m_Multi = curl_multi_init();
    m_CaBundle = DeploySettings::Get("caBundle", "");
    m_ConnectTimeout = DeploySettings::GetDouble("connectTimeoutSeconds", 30);
    m_StallTimeout = DeploySettings::GetDouble("stallTimeoutSeconds", 60);
}

WebClient::~WebClient() {
    for (auto& t : m_Transfers) {
        curl_multi_remove_handle(static_cast<CURLM*>(m_Multi), t->easy);
        curl_easy_cleanup(t->easy);
        t->request->Fail("Request aborted: the client closed");
    }
    m_Transfers.clear();
    curl_multi_cleanup(static_cast<CURLM*>(m_Multi));
}

WebClient& WebClient::Current() {
    Engine& e = Engine::Get();
    if (auto* c = e.FindOwnedService<WebClient>()) return *c;
    auto client = std::make_unique<WebClient>();
    WebClient* raw = client.get();
    e.AdoptService(ServiceSlot::Web, std::move(client));
    return *raw;
}

std::string WebClient::EncodeForm(const Fields& fields) {
    EnsureCurl();
    CURL* easy = curl_easy_init();
    std::string out;
    for (auto& [name, value] : fields) {
        if (!out.empty()) out += '&';
        char* n = curl_easy_escape(easy, name.data(), static_cast<int>(name.size()));
        char* v = curl_easy_escape(easy, value.data(), static_cast<int>(value.size()));
        out += n ? n : "";
        out += '=';
        out += v ? v : "";
        curl_free(n);
        curl_free(v);
    }
    curl_easy_cleanup(easy);
    return out;
}

std::shared_ptr<WebRequest> WebClient::Post(const std::string& url, const Fields& fields) {
    return Start(std::make_shared<WebRequest>(WebRequest::Method::Post, url, EncodeForm(fields)), false);
}

std::shared_ptr<WebRequest> WebClient::Get(const std::string& url) {
    return Start(std::make_shared<WebRequest>(WebRequest::Method::Get, url, ""), false);
}

std::shared_ptr<WebRequest> WebClient::GetLocalFile(const std::string& url) {
    return Start(std::make_shared<WebRequest>(WebRequest::Method::Get, url, ""), true);
}

std::shared_ptr<WebRequest> WebClient::Start(std::shared_ptr<WebRequest> request, bool local) {
    if (m_Handler) {
        m_Handler(request);
        return request;
    }
    const std::string& url = request->Url();
    auto lower = url;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    bool isFile = lower.rfind("file://", 0) == 0;
    bool isWeb = lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
    if ((local && !isFile) || (!local && !isWeb)) {
        request->Fail("Refused URL (only " + std::string(local ? "file" : "http and https") + " here): " + url);
        Log::Warning("Web request refused: " + url);
        return request;
    }
    auto t = std::make_unique<Transfer>();
    t->request = request;
    t->easy = curl_easy_init();
    t->lastProgressAt = Engine::TryGet() ? Engine::Get().Time() : 0;
    CURL* e = t->easy;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnData);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, request.get());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, local ? "file" : "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, local ? 0L : 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_CaBundle.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, m_CaBundle.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_ConnectTimeout * 1000));
    if (request->GetMethod() == WebRequest::Method::Post) {
        t->body = request->Body();
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body.c_str());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(t->body.size()));
    }
    curl_multi_add_handle(static_cast<CURLM*>(m_Multi), e);
    m_Transfers.push_back(std::move(t));
    // Let the transfer begin at once; completion is seen in the frame slot.
    int running = 0;
    curl_multi_perform(static_cast<CURLM*>(m_Multi), &running);
    return request;
}

void WebClient::Finish(Transfer& t, int code) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (t.request->IsDone()) return;  // aborted or stalled earlier
    if (code == CURLE_OK) {
        std::string body = t.request->Data();
        t.request->Complete(status, std::move(body));
    } else {
        std::string why = t.error[0] ? t.error : curl_easy_strerror(static_cast<CURLcode>(code));
        t.request->Fail(why, status);
        Log::Warning("Web request failed: " + t.request->Url() + ": " + why);
    }
}

void WebClient::OnFrame() {
    if (m_Transfers.empty()) return;
    CURLM* multi = static_cast<CURLM*>(m_Multi);
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        for (auto& t : m_Transfers)
            if (t->easy == msg->easy_handle) Finish(*t, msg->data.result);
    }
    double now = Engine::TryGet() ? Engine::Get().Time() : 0;
    for (auto& t : m_Transfers) {
        if (t->request->IsDone()) continue;
        uint64_t bytes = t->request->DownloadedBytes();
        if (bytes != t->lastBytes) {
            t->lastBytes = bytes;
            t->lastProgressAt = now;
        } else if (m_StallTimeout > 0 && now - t->lastProgressAt > m_StallTimeout) {
            t->request->Fail("No data received for " + std::to_string(static_cast<int>(m_StallTimeout)) + " seconds");
            Log::Warning("Web request stalled: " + t->request->Url());
        }
    }
    for (auto it = m_Transfers.begin(); it != m_Transfers.end();) {
        if ((*it)->request->IsDone()) {
            curl_multi_remove_handle(multi, (*it)->easy);
            curl_easy_cleanup((*it)->easy);
            it = m_Transfers.erase(it);
        } else {
            ++it;
        }
    }
}

bool WebClient::IsBusy() const { return !m_Transfers.empty(); }

void WebClient::WaitForActivity(double seconds) {
    if (m_Transfers.empty() || seconds <= 0) return;
    int numfds = 0;
    curl_multi_poll(static_cast<CURLM*>(m_Multi), nullptr, 0, static_cast<int>(seconds * 1000), &numfds);
}

UntilAwaiter WaitForRequest(std::shared_ptr<WebRequest> request) {
    return UntilAwaiter{[request = std::move(request)] { return !request || request->IsDone(); }};
}

}  // namespace engine
