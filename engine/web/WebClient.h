#pragma once
// The web request client: libcurl's multi interface, driven from the frame
// loop's web slot (no thread of ours touches app state). One client per
// engine, made on first use of WebClient::Current() and owned by that
// engine. TLS peers and host names are always verified; `caBundle` adds a
// private CA. Only http and https (and redirects between them) are fetched;
// file:// only through GetLocalFile, for URLs the app builds itself.
//
// A task waits on a request like this (never build the awaitable inside the
// co_await full-expression; g++ 12 miscompiles that):
//     auto request = engine::WebClient::Current().Get(url);
//     auto done = engine::WaitForRequest(request);
//     co_await done;
//
// Tests replace the network with SetHandler: every new request is handed to
// the handler, which completes it at once or keeps it and completes it later.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/Task.h"

namespace engine {

class WebRequest {
public:
    enum class Method { Get, Post };
    WebRequest(Method method, std::string url, std::string body);

    Method GetMethod() const { return m_Method; }
    const std::string& Url() const { return m_Url; }
    const std::string& Body() const { return m_Body; }  // the posted form, encoded

    bool IsDone() const { return m_Done; }
    bool IsNetworkError() const { return m_NetworkError; }
    long ResponseCode() const { return m_Status; }
    const std::string& Error() const { return m_Error; }
    const std::string& Text() const { return m_Data; }
    const std::string& Data() const { return m_Data; }
    uint64_t DownloadedBytes() const { return m_Data.size(); }
    // Ends the transfer as a network error ("Request aborted").
    void Abort();

    // For the client and for fakes.
    void Append(std::string_view bytes) { m_Data.append(bytes); }
    void Complete(long status, std::string body);
    void Fail(const std::string& error, long status = 0);
    bool IsAborted() const { return m_Aborted; }

private:
    Method m_Method;
    std::string m_Url;
    std::string m_Body;
    bool m_Done = false;
    bool m_NetworkError = false;
    bool m_Aborted = false;
    long m_Status = 0;
    std::string m_Error;
    std::string m_Data;
};

class WebClient : public IFrameService {
public:
    using Fields = std::vector<std::pair<std::string, std::string>>;
    using Handler = std::function<void(const std::shared_ptr<WebRequest>&)>;

    WebClient();
    ~WebClient() override;

    // The client of the running engine.
    static WebClient& Current();

    std::shared_ptr<WebRequest> Post(const std::string& url, const Fields& fields);
    std::shared_ptr<WebRequest> Get(const std::string& url);
    // A file:// URL the app built itself (packaged datasets).
    std::shared_ptr<WebRequest> GetLocalFile(const std::string& url);

    static std::string EncodeForm(const Fields& fields);

    void SetHandler(Handler handler) { m_Handler = std::move(handler); }
    void SetCaBundle(std::string path) { m_CaBundle = std::move(path); }
    void SetConnectTimeoutSeconds(double s) { m_ConnectTimeout = s; }
    // A transfer that receives no byte for this long (app time) fails.
    void SetStallTimeoutSeconds(double s) { m_StallTimeout = s; }
    double StallTimeoutSeconds() const { return m_StallTimeout; }

    void OnFrame() override;
    bool IsBusy() const override;
    void WaitForActivity(double seconds) override;
    size_t InFlight() const { return m_Transfers.size(); }

private:
    struct Transfer;
    std::shared_ptr<WebRequest> Start(std::shared_ptr<WebRequest> request, bool local);
    void Finish(Transfer& t, int curlCode);

    void* m_Multi = nullptr;
    std::vector<std::unique_ptr<Transfer>> m_Transfers;
    Handler m_Handler;
    std::string m_CaBundle;
    double m_ConnectTimeout = 30;
    double m_StallTimeout = 60;
};

// Resumes the waiting task once the request is done.
UntilAwaiter WaitForRequest(std::shared_ptr<WebRequest> request);

}  // namespace engine
