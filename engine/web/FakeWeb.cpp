/*
 * Answers web requests from a list of routes instead of a network. OnRequest logs the request,
 * picks a route, and either queues its reply in m_Due or parks the request in m_Held. OnFrame
 * later delivers the queue and drops parked requests that are done. Count and Last search the log,
 * which keeps its entries for the fake's whole life.
 */
#include "engine/web/FakeWeb.h"

#include <algorithm>
#include <cctype>

namespace engine {

std::shared_ptr<FakeWeb> FakeWeb::Install() {
    return Install(WebClient::Current());
}

std::shared_ptr<FakeWeb> FakeWeb::Install(WebClient& client) {
    auto fake = std::make_shared<FakeWeb>();
    client.SetHandler(fake);
    return fake;
}

void FakeWeb::Route(std::string urlPart, FakeReply reply, int times) {
    // The lambda owns the reply and returns a copy each time, so one route can answer many
    // requests.
    Route(
        std::move(urlPart), [reply = std::move(reply)](const WebRequest&) { return reply; }, times);
}

void FakeWeb::Route(std::string urlPart, Answer answer, int times) {
    m_Routes.push_back(RouteEntry{std::move(urlPart), std::move(answer), times});
}

size_t FakeWeb::Count(std::string_view urlPart) const {
    return static_cast<size_t>(std::count_if(m_Log.begin(), m_Log.end(), [&](const Logged& l) {
        // An empty urlPart is found at position 0 of any URL, so the default argument counts every
        // request.
        return l.url.find(urlPart) != std::string::npos;
    }));
}

std::shared_ptr<WebRequest> FakeWeb::Last(std::string_view urlPart) const {
    for (auto it = m_Log.rbegin(); it != m_Log.rend(); ++it)
        if (it->url.find(urlPart) != std::string::npos) return it->request;
    return nullptr;
}

std::vector<std::shared_ptr<WebRequest>> FakeWeb::Held() const {
    std::vector<std::shared_ptr<WebRequest>> out;
    // m_Held is pruned only in OnFrame, so requests completed since then must be filtered out
    // here.
    for (const auto& r : m_Held)
        if (!r->IsDone()) out.push_back(r);
    return out;
}

void FakeWeb::OnRequest(const std::shared_ptr<WebRequest>& request) {
    // Logged before routes are tried, so requests that match no route are counted too.
    m_Log.push_back(Logged{request->GetMethod(), request->Url(), request->Body(), request});
    for (auto it = m_Routes.rbegin(); it != m_Routes.rend(); ++it) {
        // With a lasting Ok route and a newer error route given 2 times, two requests bring the
        // newer count to 0; the third skips it and gets Ok.
        if (it->remaining == 0 || request->Url().find(it->part) == std::string::npos) continue;
        // A negative count is left alone, which is what makes a route permanent.
        if (it->remaining > 0) --it->remaining;
        FakeReply reply = it->answer(*request);
        if (reply.hold)
            m_Held.push_back(request);
        else
            m_Due.emplace_back(request, std::move(reply));
        return;
    }
    m_Due.emplace_back(request, FakeReply::NetworkError("FakeWeb: no route for " + request->Url()));
}

void FakeWeb::OnFrame() {
    // Answers made while delivering (a callback that sends the next request)
    // wait for the next frame, as they would on the network.
    auto due = std::move(m_Due);
    // A moved-from vector has no guaranteed contents, so it is emptied explicitly before callbacks
    // can add to it.
    m_Due.clear();
    for (auto& [request, reply] : due) {
        // The error text decides, not the status: a 500 without error text goes through Complete.
        if (!reply.error.empty())
            request->Fail(reply.error, reply.status);
        else
            request->Complete(reply.status, reply.body);
    }
    m_Held.erase(std::remove_if(m_Held.begin(), m_Held.end(),
                                [](const std::shared_ptr<WebRequest>& r) { return r->IsDone(); }),
                 m_Held.end());
}

std::vector<std::pair<std::string, std::string>> FakeWeb::DecodeForm(std::string_view body) {
    auto unescape = [](std::string_view text) {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            // "%41" becomes "A"; an incomplete or non-hex escape such as "%4" or "%zz" is kept as
            // it stands.
            if (text[i] == '%' && i + 2 < text.size() &&
                std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
                out +=
                    static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
                i += 2;
            } else if (text[i] == '+') {
                out += ' ';
            } else {
                out += text[i];
            }
        }
        return out;
    };
    std::vector<std::pair<std::string, std::string>> fields;
    if (body.empty()) return fields;
    size_t start = 0;
    // The <= lets a trailing '&' yield a last empty pair: "a=1&" gives ("a", "1") and ("", "").
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string_view::npos) end = body.size();
        std::string_view pair = body.substr(start, end - start);
        size_t eq = pair.find('=');
        if (eq == std::string_view::npos)
            fields.emplace_back(unescape(pair), "");
        else
            fields.emplace_back(unescape(pair.substr(0, eq)), unescape(pair.substr(eq + 1)));
        start = end + 1;
    }
    return fields;
}

}  // namespace engine
