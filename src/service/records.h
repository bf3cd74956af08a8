#ifndef MIREVAL_SERVICE_RECORDS_H_
#define MIREVAL_SERVICE_RECORDS_H_

#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace mireval::service {

// The name of an XML element: its namespace and its local name.
struct XmlName {
  std::string Space;
  std::string Local;

  bool operator==(const XmlName&) const = default;
};

// The root element of every instance document.
inline constexpr std::string_view kInstanceElement = "instance";

// One child element of the root and the text field of `Record` it fills.
template <typename Record>
struct XmlElement {
  std::string_view name;
  std::string Record::*field;
};

// The description of an instance sent to create it; the creation reply is
// decoded into the same record. Its element names (with underscores) are
// those of kInstancePostElements. A plain value, owned by the operation that
// makes it.
struct InstancePost {
  XmlName XMLName;  // the root element; always encoded as `instance`
  std::string Id;
  std::string Name;
  std::string SoftwareId;
  std::string ResourceId;
  std::string RegionId;
  std::string InstanceTypeId;
  std::string Isolated;
  std::string KeyPairId;
  std::string DisableAutostop;
  std::string OpenedPort;

  bool operator==(const InstancePost&) const = default;
};

// The children of a creation document, in the order they are written.
inline constexpr XmlElement<InstancePost> kInstancePostElements[] = {
    {"id", &InstancePost::Id},
    {"name", &InstancePost::Name},
    {"software_id", &InstancePost::SoftwareId},
    {"resource_id", &InstancePost::ResourceId},
    {"region_id", &InstancePost::RegionId},
    {"instance_type_id", &InstancePost::InstanceTypeId},
    {"isolated", &InstancePost::Isolated},
    {"key_pair_id", &InstancePost::KeyPairId},
    {"disable_autostop", &InstancePost::DisableAutostop},
    {"opened_port", &InstancePost::OpenedPort},
};

// The service's description of an existing instance. Its element names (with
// hyphens) are those of kInstanceGetElements. A plain value, owned by the
// operation that makes it.
struct InstanceGet {
  XmlName XMLName;  // the root element `instance` as it was found
  std::string Id;
  std::string Name;
  std::string Status;
  std::string SoftwareId;
  std::string ResourceId;
  std::string RegionId;
  std::string InstanceTypeId;
  std::string Isolated;
  std::string KeyPairId;
  std::string DisableAutostop;
  std::string OpenedPort;
  std::string ExternalIpAddress;
  std::string InternalIpAddress;

  bool operator==(const InstanceGet&) const = default;
};

// The children of an instance description that are decoded.
inline constexpr XmlElement<InstanceGet> kInstanceGetElements[] = {
    {"id", &InstanceGet::Id},
    {"name", &InstanceGet::Name},
    {"status", &InstanceGet::Status},
    {"software-id", &InstanceGet::SoftwareId},
    {"resource-id", &InstanceGet::ResourceId},
    {"region-id", &InstanceGet::RegionId},
    {"instance-type-id", &InstanceGet::InstanceTypeId},
    {"isolated", &InstanceGet::Isolated},
    {"key-pair-id", &InstanceGet::KeyPairId},
    {"disable-autostop", &InstanceGet::DisableAutostop},
    {"opened-port", &InstanceGet::OpenedPort},
    {"external-ip-address", &InstanceGet::ExternalIpAddress},
    {"internal-ip-address", &InstanceGet::InternalIpAddress},
};

// Encodes `post` as one line: <instance>, then every element of
// kInstancePostElements in order as <name>escaped text</name> (empty ones
// included, never self-closing), then </instance>. No declaration, no white
// space. Cannot fail.
std::string EncodeInstancePost(const InstancePost& post);

// Appends `text` to `out` escaped for XML character data: & < > " ' tab, line
// feed and carriage return as references; characters outside XML's range and
// every byte that is not part of valid UTF-8 as U+FFFD.
void AppendEscapedXmlText(std::string_view text, std::string* out);

// Decodes the document `xml` into the existing record, in place. Only child
// elements of the root `instance` whose local name is one of the record's
// element names (its table above) are stored; the last occurrence wins; fields whose elements
// do not occur keep their values. Decoding ends at the root's end tag.
// Returns an error for: a wrong root (the record is then unchanged), a
// version other than 1.0 or an encoding other than UTF-8, malformed input,
// invalid UTF-8, an entity other than the five predefined ones (entity
// declarations included), or input ending before the root ends. Fields stored
// before an error keep their new values. Nothing external is ever loaded.
// When `stored` is not null, the element names stored are appended to it in
// document order.
Status DecodeInstance(std::string_view xml, InstancePost* post,
                      std::vector<std::string>* stored = nullptr);
Status DecodeInstance(std::string_view xml, InstanceGet* get,
                      std::vector<std::string>* stored = nullptr);

// The service's own error text in `xml`: the text of a root `error`
// element, or the texts of the `error` children of a root `errors` element
// joined by "; " (empty ones left out). Empty when `xml` is no such
// well-formed document. Nothing external is ever loaded.
std::string ServiceErrorText(std::string_view xml);

}  // namespace mireval::service

#endif  // MIREVAL_SERVICE_RECORDS_H_
