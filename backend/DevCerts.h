#pragma once
// A development certificate authority and a server certificate signed by
// it, for tests and the demo: clients that trust ca.pem reach the service
// over verified HTTPS at 127.0.0.1 or localhost.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace backend {

struct DevCertificates {
    std::filesystem::path caFile;    // ca.pem: the authority's certificate
    std::filesystem::path certFile;  // server.pem: the server's certificate
    std::filesystem::path keyFile;   // server.key: the server's private key
};

// Writes ca.pem, server.pem and server.key into `folder` (created when
// missing). The server certificate names localhost, 127.0.0.1 and ::1, plus
// `extraNames` (host names, or IP addresses), valid from an hour before
// `now`. The authority's own key is not kept: a new set is made when
// needed. Throws with the reason.
DevCertificates MakeDevCertificates(const std::filesystem::path& folder,
                                    const std::vector<std::string>& extraNames = {},
                                    std::time_t now = std::time(nullptr));

// Why the set in `folder` would not serve clients that trust its ca.pem at
// 127.0.0.1 from `now` for at least `margin`: a file missing or unreadable, a
// key that is not the server certificate's, a server certificate its CA did
// not sign (a set interrupted while being written), or one of them not valid
// yet (made while the clock was ahead), expired or expiring within the
// margin. Empty when the set is usable.
std::string DevCertificatesProblem(const std::filesystem::path& folder, std::chrono::seconds margin,
                                   std::time_t now = std::time(nullptr));

}  // namespace backend
