#include "driver/terminal_input.h"

#include <gtest/gtest.h>

#include <sstream>

namespace mireval::driver {
namespace {

TEST(TerminalInputTest, ReadsOneLinePerQuestionAndShowsThePrompt) {
  std::istringstream in("https://127.0.0.1:8443/\r\n\nsecret\n");
  std::ostringstream out;
  TerminalInput input(in, out);

  Result<std::string> endpoint = input.Ask({"endpoint", "endpoint", "The URL to the API", ""});
  ASSERT_TRUE(endpoint.ok());
  EXPECT_EQ(*endpoint, "https://127.0.0.1:8443/");  // carriage return dropped
  EXPECT_EQ(out.str(), "provider.mireval.endpoint\n  The URL to the API\n\n  Enter a value: \n");

  Result<std::string> with_default = input.Ask({"username", "username", "", "admin"});
  ASSERT_TRUE(with_default.ok());
  EXPECT_EQ(*with_default, "admin");  // the empty line takes the default

  Result<std::string> password = input.Ask({"password", "password", "", ""});
  ASSERT_TRUE(password.ok());
  EXPECT_EQ(*password, "secret");
}

TEST(TerminalInputTest, EndedInputIsAnError) {
  std::istringstream in("");
  std::ostringstream out;
  TerminalInput input(in, out);
  Result<std::string> answer = input.Ask({"password", "password", "", "unused"});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.status().message(), "no answer for password: the input has ended");
}

}  // namespace
}  // namespace mireval::driver
