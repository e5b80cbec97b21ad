#pragma once
// The service's answers: the app's API under the base path, the content
// files, the GeoIP record and the administration endpoints for tests.
// Storage work goes to the database worker; answers that depend on it are
// sent once it has committed.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "backend/DbWorker.h"
#include "backend/Faults.h"
#include "backend/Http.h"

namespace backend {

struct ServiceOptions {
    std::string basePath = "/kelmoApi/";
    // scheme://host:port that content paths in answers start with.
    std::string publicBaseUrl;
    // Also answer /__admin/ on the service listeners (only to loopback peers).
    bool adminOnServiceListeners = false;
};

class Service : public RequestHandler {
public:
    Service(DbWorker& worker, Faults& faults, ServiceOptions options);

    void SetPublicBaseUrl(std::string url) { m_Options.publicBaseUrl = std::move(url); }
    const ServiceOptions& Options() const { return m_Options; }

    void Handle(HttpRequest request, ReplyCallback reply) override;
    bool RefuseConnection() override;
    Reply TransportError(unsigned status, const std::string& why, const std::string& peer) override;

    // Requests seen so far, by kind, as JSON.
    std::string DescribeCounters() const;

private:
    void HandleApi(const std::string& function, HttpRequest& request, ReplyCallback reply);
    void HandleStats(const std::string& function, const Form& form, ReplyCallback reply);
    void HandleContent(const std::string& path, ReplyCallback reply);
    void HandleGeoIp(const HttpRequest& request, ReplyCallback reply);
    void HandleAdmin(const std::string& path, const HttpRequest& request, ReplyCallback reply);
    // Why an administration request may not be served; empty when it may.
    std::string AdminRefusal(const HttpRequest& request) const;
    bool AdminAllowed(const HttpRequest& request) const;
    void Count(const std::string& kind);

    // Runs `make` on the database thread and answers with what it returns,
    // or with a server fault when storage fails.
    template <class Make>
    void Submit(ReplyCallback reply, std::string query, Make make);
    // Runs `work` on the database thread and builds the answer from its
    // result once the commit is durable, off the database thread.
    template <class Work, class Answer>
    void Submit(ReplyCallback reply, std::string query, Work work, Answer answer);

    DbWorker& m_Worker;
    Faults& m_Faults;
    ServiceOptions m_Options;
    mutable std::mutex m_CountersMutex;
    std::map<std::string, std::uint64_t> m_Counters;
};

// One answer of the API: {result, query, success, error}.
Reply ApiAnswer(const std::string& query, bool success, const std::string& result,
                const std::string& error, unsigned status = 200);
// The same for a request the service does not carry out; the reason is logged.
Reply Refusal(const std::string& function, const std::string& error, unsigned status = 200);

}  // namespace backend
