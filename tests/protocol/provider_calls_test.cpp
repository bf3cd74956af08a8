// The one list of "Plugin" calls: the names a request carries, as the host
// spells them, in the order the list holds them.
#include "protocol/provider_calls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mireval::rpc::calls {
namespace {

// The defaulted comparison checks both strings, so a wrong method name fails even when the
// service-qualified name is right.
struct Names {
  std::string service_method;
  std::string method;
  bool operator==(const Names&) const = default;
};

// The argument only lets the compiler deduce the pack; its value is unused. Expanding inside the
// braces keeps the list's order, with one entry per call type.
template <typename... Calls>
std::vector<Names> NamesOf(CallList<Calls...>) {
  return {Names{std::string(Calls::kServiceMethod), std::string(Calls::kMethod)}...};
}

TEST(ProviderCallsTest, EveryProviderCallCarriesTheHostsMethodName) {
  // Vector equality covers length and order too, so a call added to, dropped from or moved within
  // ProviderCalls fails here until this table matches.
  const std::vector<Names> expected = {
      {"Plugin.Stop", "Stop"},
      {"Plugin.Input", "Input"},
      {"Plugin.Validate", "Validate"},
      {"Plugin.ValidateResource", "ValidateResource"},
      {"Plugin.Configure", "Configure"},
      {"Plugin.Apply", "Apply"},
      {"Plugin.Diff", "Diff"},
      {"Plugin.Refresh", "Refresh"},
      {"Plugin.ImportState", "ImportState"},
      {"Plugin.Resources", "Resources"},
      {"Plugin.ValidateDataSource", "ValidateDataSource"},
      {"Plugin.ReadDataDiff", "ReadDataDiff"},
      {"Plugin.ReadDataApply", "ReadDataApply"},
      {"Plugin.DataSources", "DataSources"},
  };
  EXPECT_EQ(NamesOf(ProviderCalls{}), expected);
}

// UserInput and UserOutput are put in a list made here, since ProviderCalls holds no
// "Plugin.Output".
TEST(ProviderCallsTest, UserInterfaceCallsShareTheServiceName) {
  EXPECT_EQ(NamesOf(CallList<UserInput, UserOutput>{}),
            (std::vector<Names>{{"Plugin.Input", "Input"}, {"Plugin.Output", "Output"}}));
}

}  // namespace
}  // namespace mireval::rpc::calls
