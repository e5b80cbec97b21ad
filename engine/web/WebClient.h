#pragma once
// The web request client: libcurl's multi interface, driven from the frame
// loop's web slot. curl runs only inside that poll, on the engine's thread,
// so request state changes between frames and never under app code.
//
// Where it lives: one client per engine, made and attached to the engine's
// web slot on the first WebClient::Current() and destroyed with that engine
// (after its scenes, so teardown hooks can still reach it). A test that
// makes a fresh Engine gets a fresh client with default settings.
//
// What it fetches:
//   - Post(url, fields): application/x-www-form-urlencoded, fields in the
//     order given, names and values escaped as curl_easy_escape does
//     (letters, digits and -._~ kept, everything else %XX, space as %20).
//   - Get(url): the body held in memory, up to MaxBodyBytesInMemory;
//     DownloadedBytes() grows while it arrives.
//   - Get(url, sink): the body handed to the sink as it arrives (a large
//     file goes straight to disk); only its first KeptPrefixBytes stay in
//     memory as Text(), for a log line about an unusable answer.
//   - Only http and https, and redirects only to http or https. file:// only
//     through GetLocalFile, for URLs the app builds itself, never for a URL
//     that came from outside.
//   - TLS peer and host name always verified; SetCaBundle names a PEM file
//     that replaces the default bundle (a private CA for tests and demos).
//
// Failures: a network-level failure (no connection, name not resolved,
// connection lost, a body shorter than its Content-Length, a body held in
// memory past its bound, a refused URL or redirect, a TLS verification
// failure, a 101 switch of protocols, a TLS body without a length whose
// connection closed with no close_notify, no byte for StallTimeoutSeconds of
// the client's clock, an abort)
// ends the request with IsNetworkError() and a reason in Error(), status 0
// unless one was received; it is logged at warning level. An HTTP error
// status is not a network error: the status and body are kept, and Error()
// holds the status line ("HTTP/1.1 404 Not Found") for statuses of 400 and
// above.
//
// A task waits on a request like this (g++ 12 miscompiles a co_await whose
// full-expression also builds the awaitable from a braced list, a capturing
// lambda or a ?: of class type, so the awaitable gets its own statement):
//     auto request = engine::WebClient::Current().Get(url);
//     auto done = engine::WaitForRequest(request);
//     co_await done;
//     if (request->IsNetworkError()) ...
//
// Tests replace the network with SetHandler (a function that sees every new
// request) or with engine::FakeWeb (FakeWeb.h: routes, a request log, held
// requests completed by the test).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/Task.h"

namespace engine {

// Takes a response body as it arrives. Write returning false ends the
// request as a network error naming Error().
class IBodySink {
public:
    virtual ~IBodySink() = default;
    virtual bool Write(std::string_view bytes) = 0;
    virtual std::string Error() const = 0;
};

class WebRequest {
public:
    static constexpr size_t KeptPrefixBytes = 16 * 1024;
    // The most a body held in memory may grow to: past it the request fails
    // as a network error, so a peer that sends without end cannot take all
    // the memory there is. A body for a sink has no such bound.
    static constexpr uint64_t MaxBodyBytesInMemory = uint64_t(256) << 20;

    enum class Method { Get, Post };
    WebRequest(Method method, std::string url, std::string body = {});

    Method GetMethod() const { return m_Method; }
    const char* MethodName() const { return m_Method == Method::Post ? "POST" : "GET"; }
    const std::string& Url() const { return m_Url; }
    // The posted form, encoded; empty for a GET.
    const std::string& Body() const { return m_Body; }

    bool IsDone() const { return m_Done; }
    bool IsNetworkError() const { return m_NetworkError; }
    // 0 until a final status has been received.
    long ResponseCode() const { return m_Status; }
    const std::string& Error() const { return m_Error; }
    // The response body as text and as bytes (the same bytes); with a sink,
    // its first KeptPrefixBytes.
    const std::string& Text() const { return m_Data; }
    const std::string& Data() const { return m_Data; }
    uint64_t DownloadedBytes() const { return m_BodyBytes; }
    // Where the body goes instead of memory; set before any byte arrives.
    // The request lets go of it once done.
    void SetSink(std::shared_ptr<IBodySink> sink) { m_Sink = std::move(sink); }

    // Ends the request at once as a network error ("Request aborted"); the
    // client drops the transfer in its next poll. Nothing when done.
    void Abort();
    bool IsAborted() const { return m_Aborted; }

    // Progress and outcome, set by the client or by a fake. Nothing changes
    // once the request is done.
    void Append(std::string_view bytes);
    void SetResponseCode(long status);
    // Done with this status; `rest` is appended to the body first.
    void Complete(long status, std::string_view rest = {});
    // Done as a network error.
    void Fail(std::string error, long status = 0);
    // Bytes seen on the wire (headers and body in, form out): what the stall
    // rule watches.
    uint64_t Activity() const { return m_Activity; }
    void NoteActivity(uint64_t bytes) { m_Activity += bytes; }
    void SetStatusLine(std::string line) { m_StatusLine = std::move(line); }
    void Reserve(uint64_t bytes);

private:
    Method m_Method;
    std::string m_Url;
    std::string m_Body;
    bool m_Done = false;
    bool m_NetworkError = false;
    bool m_Aborted = false;
    long m_Status = 0;
    uint64_t m_Activity = 0;
    uint64_t m_BodyBytes = 0;
    std::shared_ptr<IBodySink> m_Sink;
    std::string m_Error;
    std::string m_StatusLine;
    std::string m_Data;
};

namespace web_detail {
struct Transfer;
}

// Takes over every new request instead of the network (tests). OnFrame runs
// in the client's frame slot, after the client's own work.
class IWebHandler {
public:
    virtual ~IWebHandler() = default;
    virtual void OnRequest(const std::shared_ptr<WebRequest>& request) = 0;
    virtual void OnFrame() {}
};

class WebClient : public IFrameService {
public:
    using Field = std::pair<std::string, std::string>;
    using Fields = std::vector<Field>;
    using Handler = std::function<void(const std::shared_ptr<WebRequest>&)>;

    WebClient();
    ~WebClient() override;
    WebClient(const WebClient&) = delete;
    WebClient& operator=(const WebClient&) = delete;

    // The client of the running engine (Engine::Get()), made on first use.
    static WebClient& Current();

    std::shared_ptr<WebRequest> Post(const std::string& url, const Fields& fields);
    std::shared_ptr<WebRequest> Get(const std::string& url);
    std::shared_ptr<WebRequest> Get(const std::string& url, std::shared_ptr<IBodySink> sink);
    // A file:// URL the app built itself (packaged datasets); nothing else.
    std::shared_ptr<WebRequest> GetLocalFile(const std::string& url);

    static std::string Escape(std::string_view text);
    static std::string EncodeForm(const Fields& fields);

    // Every new request goes to the handler instead of the network, until
    // ClearHandler. Requests the handler leaves pending stay in flight: the
    // stall rule applies to them, but they do not hold the clock to real time
    // (IsBusy counts network transfers only).
    void SetHandler(Handler handler);
    void SetHandler(std::shared_ptr<IWebHandler> handler);
    void ClearHandler() { m_Handler.reset(); }
    IWebHandler* GetHandler() const { return m_Handler.get(); }

    // Settings, applied to requests started afterwards.
    // A PEM bundle that replaces the default CA bundle; empty for the default.
    void SetCaBundle(std::string path) { m_CaBundle = std::move(path); }
    const std::string& CaBundle() const { return m_CaBundle; }
    // Time allowed to connect (name resolution and TLS included); 0 leaves
    // curl's own default.
    void SetConnectTimeoutSeconds(double seconds) { m_ConnectTimeout = seconds; }
    double ConnectTimeoutSeconds() const { return m_ConnectTimeout; }
    // A request that sees no byte for this long, on the client's clock, fails
    // as a network error; 0 turns the rule off.
    void SetStallTimeoutSeconds(double seconds) { m_StallTimeout = seconds; }
    double StallTimeoutSeconds() const { return m_StallTimeout; }
    // The clock the stall rule reads, in seconds. Current() sets the engine's
    // app time, so a test on the virtual clock that runs ahead of requests
    // sees a stall without waiting for it; a client made by hand starts on
    // real time.
    void SetClock(std::function<double()> clock) { m_Clock = std::move(clock); }

    void OnFrame() override;
    // True while a network transfer is in flight.
    bool IsBusy() const override;
    // Blocks at most `seconds` until a transfer has something to do.
    void WaitForActivity(double seconds) override;
    void Interrupt() override;
    // Requests not yet done, network and handler ones.
    size_t InFlight() const;

private:
    using Transfer = web_detail::Transfer;
    std::shared_ptr<WebRequest> Start(std::shared_ptr<WebRequest> request, bool local);
    bool Refuse(WebRequest& request, bool local);
    void Finish(Transfer& t, int curlCode);
    void CheckStalls();
    void Sweep();

    void* m_Multi = nullptr;
    void* m_Headers = nullptr;  // curl_slist shared by every POST
    std::vector<std::unique_ptr<Transfer>> m_Transfers;
    std::shared_ptr<IWebHandler> m_Handler;
    std::function<double()> m_Clock;
    std::string m_CaBundle;
    double m_ConnectTimeout = 30;
    double m_StallTimeout = 60;
};

// Resumes the waiting task once the request is done (see the header comment
// for the form to use with co_await).
UntilAwaiter WaitForRequest(std::shared_ptr<WebRequest> request);

}  // namespace engine
