#pragma once
// The JSON form of the analytics records: one object per record, members
// in field order; the local analytics file and the upload's input.
#include <string>
#include <vector>

#include "api/AnalyticsData.h"

namespace Kelmo::API {

struct AnalyticsReadResult {
    bool ok = false;
    AnalyticsCollection value;
    std::string error;  // what the reader refused, and where
};

class AnalyticsJson {
public:
    // Indented, as the local file keeps it.
    static std::string Write(const AnalyticsCollection& collection);
    // The sessions in order, as one collection, without copying them.
    static std::string Write(const std::vector<const KelmoAnalytics*>& sessions);
    static std::string Write(const KelmoAnalytics& session);
    static AnalyticsReadResult Read(const std::string& text);
};

}  // namespace Kelmo::API
