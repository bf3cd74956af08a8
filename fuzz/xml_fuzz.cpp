// Feeds arbitrary bytes to the instance document decoder for both records.
// Checks, besides memory safety, the decoder's contract: a document whose
// root is not `instance` leaves the record unchanged, a successful decoding
// of a record's own encoding gives the record back, and skipping a document
// type declaration only ever turns bytes into blanks (line breaks kept).
// Both readers (instance documents, the service's error text) give valid
// UTF-8 without NUL, never accept a document that begins as UTF-16 would,
// and never give more text than the input holds: no entity is expanded.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "service/records.h"
#include "service/shown_text.h"
#include "service/xml_doctype.h"

using mireval::service::DecodeInstance;
using mireval::service::EncodeInstancePost;
using mireval::service::FirstNonUtf8Byte;
using mireval::service::InstanceGet;
using mireval::service::InstancePost;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  InstanceGet get;
  get.Id = "before";
  InstanceGet before = get;
  mireval::Status status = DecodeInstance(input, &get);
  if (!status.ok() && status.message().find("expected element <instance>") == 0 &&
      !(get == before)) {
    std::abort();  // a wrong root changed the record
  }

  const bool wide =
      size >= 2 && (input.substr(0, 2) == "\xFF\xFE" || input.substr(0, 2) == "\xFE\xFF" ||
                    input[0] == '\0' || input[1] == '\0');
  if (status.ok() && wide) std::abort();
  size_t decoded = 0;
  for (const std::string* text : {&get.Id, &get.Name, &get.Status, &get.ExternalIpAddress}) {
    if (*text == "before") continue;
    if (FirstNonUtf8Byte(*text) != std::string::npos) std::abort();
    decoded += text->size();
  }
  if (decoded > size) std::abort();

  InstancePost post;
  if (DecodeInstance(input, &post).ok() && wide) std::abort();
  std::string said = mireval::service::ServiceErrorText(input);
  if (said.size() > size || FirstNonUtf8Byte(said) != std::string::npos) std::abort();
  if (wide && !said.empty()) std::abort();

  if (std::optional<std::string> blanked = mireval::service::WithoutDocumentType(input)) {
    if (blanked->size() != size) std::abort();
    for (size_t i = 0; i < size; ++i) {
      char was = input[i], now = (*blanked)[i];
      if (was != now && (now != ' ' || was == '\n' || was == '\r')) std::abort();
    }
  }

  // Whatever the texts hold, their encoding decodes back to them once the
  // encoder has replaced what XML cannot carry.
  InstancePost texts;
  texts.Name = std::string(input.substr(0, size / 2));
  texts.OpenedPort = std::string(input.substr(size / 2));
  InstancePost once;
  if (!DecodeInstance(EncodeInstancePost(texts), &once).ok()) std::abort();
  InstancePost twice;
  if (!DecodeInstance(EncodeInstancePost(once), &twice).ok()) std::abort();
  if (!(once == twice)) std::abort();
  return 0;
}
