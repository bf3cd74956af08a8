#ifndef MIREVAL_FRAMEWORK_TIMEOUTS_H_
#define MIREVAL_FRAMEWORK_TIMEOUTS_H_

// Operation time limits: the duration texts of a configured "timeouts"
// block, and their record in the Meta of diffs and states. All functions are
// pure apart from their log lines, and thread-safe.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"
#include "framework/records.h"
#include "framework/schema.h"

namespace mireval::framework {

// The Meta key under which diffs and states carry time limits.
inline constexpr char kTimeoutsMetaKey[] = "e2bfb730-ecaa-11e6-8f88-34363bc7c4c0";

// An optionally signed sequence of decimal numbers, each with an optional
// fraction and a unit among "ns", "us", "µs", "μs", "ms", "s", "m", "h"; a
// lone "0" needs no unit. Errors: `invalid duration "<text>"`,
// `missing unit in duration "<text>"`, `unknown unit "<unit>" in duration
// "<text>"`; beyond the signed 64-bit nanosecond range: invalid duration.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// The limits for planning: the declared `Timeouts` (or all absent) with the
// configured "timeouts" block (a list of maps) stored over them. Errors:
// "Unsupported Timeout configuration key found (<key>)",
// "Error parsing Timeout for (<key>): <cause>", "Timeout Key (<key>) is not
// supported". Another shape of the block is logged and ignored.
Result<ResourceTimeout> DecodeConfiguredTimeouts(const Resource& resource,
                                                 const ResourceConfig* config);

// Stores the present limits (with Default filling the missing keys) under
// kTimeoutsMetaKey in `meta` (created when absent); nothing when no limit is
// present.
void EncodeTimeouts(const ResourceTimeout& timeouts, ValueMapField* meta);

// Whether `meta` holds the time-limit record.
bool HasTimeoutsMeta(const ValueMapField& meta);
// The limits recorded in `meta`: integers as nanoseconds, floats truncated,
// other kinds 0 after a warning line. Error: the record is not a map.
Result<ResourceTimeout> DecodeTimeoutsMeta(const ValueMapField& meta);
// The same, for an operation: a decoding failure is logged as "[ERR] Error
// decoding ResourceTimeout: <cause>" and gives no limits.
ResourceTimeout DecodeTimeoutsMetaLogged(const ValueMapField& meta);

}  // namespace mireval::framework

#endif  // MIREVAL_FRAMEWORK_TIMEOUTS_H_
