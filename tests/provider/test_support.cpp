#include "provider/test_support.h"

#include <unistd.h>

#include <stdlib.h>

#include <algorithm>
#include <utility>

#include "common/log.h"

namespace mireval::provider {

LogCapture::LogCapture() : file_(std::tmpfile()) {
  if (file_ != nullptr) ProcessLog().SetFd(fileno(file_));
}

LogCapture::~LogCapture() {
  ProcessLog().SetFd(STDERR_FILENO);
  if (file_ != nullptr) std::fclose(file_);
}

std::vector<std::string> LogCapture::Lines() const {
  std::vector<std::string> lines;
  if (file_ == nullptr) return lines;
  std::string all;
  char buffer[65536];
  off_t offset = 0;
  for (;;) {
    ssize_t n = pread(fileno(file_), buffer, sizeof buffer, offset);
    if (n <= 0) break;
    all.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
  // A logged body may span several lines; only lines that begin with a date
  // and time start a message.
  constexpr size_t kStamp = 20;  // "YYYY/MM/DD HH:MM:SS "
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(start, end - start);
    bool stamped = line.size() >= kStamp && line[4] == '/' && line[7] == '/' && line[13] == ':' &&
                   line[16] == ':' && line[19] == ' ';
    if (stamped) {
      lines.push_back(line.substr(kStamp));
    } else if (!lines.empty()) {
      lines.back() += "\n" + line;
    }
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> LogCapture::LinesStartingWith(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& line : Lines()) {
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

int LogCapture::Count(const std::string& line) const {
  std::vector<std::string> lines = Lines();
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

void LogCapture::Clear() {
  if (file_ != nullptr && ftruncate(fileno(file_), 0) != 0) std::perror("ftruncate");
}

namespace {

struct Shared {
  standin::ServiceStandin standin;
  Status started = standin.Start();
};

Shared& TheShared() {
  static Shared* shared = new Shared();  // never destroyed: used until exit
  return *shared;
}

}  // namespace

standin::ServiceStandin& SharedStandin() { return TheShared().standin; }

const Status& SharedStandinStarted() { return TheShared().started; }

void ResetStandin(standin::ServiceStandin* standin) {
  standin->ClearFaults();
  standin->ClearRequests();
  standin->SetReadsBeforeAddress(0);
  setenv("SSL_CERT_FILE", standin->ca_file().c_str(), 1);
}

standin::Fault Reply(const std::string& method, int status, std::optional<std::string> body,
                     int times) {
  standin::Fault f;
  f.method = method;
  f.times = times;
  f.status = status;
  f.body = std::move(body);
  return f;
}

int StandinTest::Requests(const std::string& method) const {
  int n = 0;
  for (const auto& r : standin_.requests()) n += r.method == method;
  return n;
}

}  // namespace mireval::provider
