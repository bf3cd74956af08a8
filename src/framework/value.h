#ifndef MIREVAL_FRAMEWORK_VALUE_H_
#define MIREVAL_FRAMEWORK_VALUE_H_

// The arbitrary value as the framework and the code above it name it. The
// type itself lives below both the framework and the value encoding (see
// value/value.h), so that the encoding needs nothing of the framework.

#include "value/value.h"

namespace mireval::framework {

using mireval::Complex;
using mireval::kUnknownValue;
using mireval::kValueKindCount;
using mireval::MapList;
using mireval::StringMap;
using mireval::Value;
using mireval::ValueKind;
using mireval::ValueKindName;
using mireval::ValueList;
using mireval::ValueMap;

}  // namespace mireval::framework

#endif  // MIREVAL_FRAMEWORK_VALUE_H_
