#ifndef MIREVAL_FRAMEWORK_OPERATION_H_
#define MIREVAL_FRAMEWORK_OPERATION_H_

// What the host-facing verbs share (diff.cpp, apply.cpp, refresh.cpp,
// import.cpp, read_data.cpp): finding the declaration a call names, running
// one resource operation, and the schema-version record in the states they
// return. For use inside the framework; all functions are thread-safe.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "common/status.h"
#include "framework/records.h"
#include "framework/schema.h"

namespace mireval::framework {

// The Meta key of the schema-version record; its value is the decimal text
// of the type's SchemaVersion.
inline constexpr char kSchemaVersionKey[] = "schema_version";

// The type name `info` carries; the empty text for a null info.
std::string TypeName(const InstanceInfo* info);
// The declaration named by `info` in `types`, or null when none is.
const Resource* FindNamed(const std::map<std::string, Resource>& types, const InstanceInfo* info);
// "unknown resource type: <type>" and "unknown data source: <type>".
Status UnknownResourceType(const InstanceInfo* info);
Status UnknownDataSource(const InstanceInfo* info);

// Calls `op` with `d` and `meta` ("<what> is not implemented" when `op` is
// empty) and pairs its error with the state `d` holds afterwards.
StateOutcome RunOperation(const std::function<Status(ResourceData*, void*)>& op, const char* what,
                          ResourceData* d, void* meta);

// Records `r`'s SchemaVersion in the outcome's state when there is a state
// and the version is above 0, replacing whatever the state carried under
// the key.
void AddSchemaVersion(const Resource& r, StateOutcome* out);
// The version `s` was recorded under: its schema-version text read as a
// decimal integer; 0 when absent, not a text, or not a decimal integer.
int64_t RecordedSchemaVersion(const InstanceState& s);

}  // namespace mireval::framework

#endif  // MIREVAL_FRAMEWORK_OPERATION_H_
