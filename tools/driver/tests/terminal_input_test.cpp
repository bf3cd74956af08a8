/*
 * Checks how questions are asked and answered over plain string streams and over a
 * pseudo-terminal. The string streams cover line splitting, defaults, the prompt text and ended
 * input. The pseudo-terminal test feeds the answer through a stream buffer that samples the
 * terminal's echo flag at each read, so it sees the state during the answer and not only before
 * and after it.
 */
#include "driver/terminal_input.h"
#include "support/status_matchers.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <sstream>
#include <streambuf>

namespace mireval::driver {
namespace {

TEST(TerminalInputTest, ReadsOneLinePerQuestionAndShowsThePrompt) {
  std::istringstream in("https://127.0.0.1:8443/\r\n\nsecret\n");
  std::ostringstream out;
  TerminalInput input(in, out);

  Result<std::string> endpoint = input.Ask({"endpoint", "endpoint", "The URL to the API", ""});
  ASSERT_OK(endpoint);
  EXPECT_EQ(*endpoint, "https://127.0.0.1:8443/");  // carriage return dropped
  // The output stream is never cleared, so this exact comparison has to come before the next
  // question adds its own prompt.
  EXPECT_EQ(out.str(), "provider.mireval.endpoint\n  The URL to the API\n\n  Enter a value: \n");

  Result<std::string> with_default = input.Ask({"username", "username", "", "admin"});
  ASSERT_OK(with_default);
  EXPECT_EQ(*with_default, "admin");  // the empty line takes the default

  Result<std::string> password = input.Ask({"password", "password", "", ""});
  ASSERT_OK(password);
  EXPECT_EQ(*password, "secret");
}

TEST(TerminalInputTest, EndedInputIsAnError) {
  std::istringstream in("");
  std::ostringstream out;
  TerminalInput input(in, out);
  // The default is set on purpose: only an empty line may select it, and input that has ended must
  // not.
  Result<std::string> answer = input.Ask({"password", "password", "", "unused"});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.status().message(),
            "no answer for password: the input has ended; give the value in the configuration or "
            "type it when asked");
}

// Serves `text` one character per read and notes, at every read, whether the
// terminal `fd` echoes.
class EchoProbe : public std::streambuf {
 public:
  EchoProbe(std::string text, int fd) : text_(std::move(text)), fd_(fd) {}
  bool echoed_while_reading = false;
  int reads = 0;

 protected:
  // The get area holds a single character, so the stream has to come back here for each further
  // one, and echo is sampled throughout the answer.
  int_type underflow() override {
    termios t{};
    tcgetattr(fd_, &t);
    // The flag is sticky: one read with echo on is enough to fail the test, whatever later reads
    // see.
    echoed_while_reading = echoed_while_reading || (t.c_lflag & ECHO) != 0;
    ++reads;
    if (pos_ >= text_.size()) return traits_type::eof();
    current_ = text_[pos_++];
    setg(&current_, &current_, &current_ + 1);
    // to_int_type keeps a character with its high bit set from being mistaken for end of file.
    return traits_type::to_int_type(current_);
  }

 private:
  std::string text_;
  size_t pos_ = 0;
  int fd_;
  char current_ = 0;
};

TEST(TerminalInputTest, AnswersTypedOnATerminalAreNotEchoed) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // The slave end only supplies the echo setting; the answer's characters come from the probe, so
  // nothing has to be typed into the master.
  EchoProbe probe("secret\n", slave);
  std::istream in(&probe);
  std::ostringstream out;
  TerminalInput input(in, out, slave);
  Result<std::string> answer = input.Ask({"password", "password", "", ""});
  ASSERT_OK(answer);
  EXPECT_EQ(*answer, "secret");
  // With no read at all the echo flag would stay false and the next check would prove nothing.
  EXPECT_GT(probe.reads, 0);
  EXPECT_FALSE(probe.echoed_while_reading);
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_NE(after.c_lflag & ECHO, 0u);  // echo is back once answered
  close(master);
  close(slave);
}

}  // namespace
}  // namespace mireval::driver
