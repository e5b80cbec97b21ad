#pragma once
#include "backend/Database.h"

namespace backend {

// The schema version this build writes; older stores are migrated forward
// step by step, a newer one is refused rather than misread.
int CurrentSchemaVersion();
void MigrateSchema(Database& db);

}  // namespace backend
