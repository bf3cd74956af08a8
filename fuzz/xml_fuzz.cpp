// Feeds arbitrary bytes to the instance document decoder for both records.
// Checks, besides memory safety, the decoder's contract: a document whose
// root is not `instance` leaves the record unchanged, a successful decoding
// of a record's own encoding gives the record back, and skipping a document
// type declaration only ever turns bytes into blanks (line breaks kept).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "service/records.h"
#include "service/xml_doctype.h"

using mireval::service::DecodeInstance;
using mireval::service::EncodeInstancePost;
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

  InstancePost post;
  (void)DecodeInstance(input, &post);
  (void)mireval::service::ServiceErrorText(input);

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
