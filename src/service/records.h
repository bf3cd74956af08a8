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

// The description of an instance sent to create it; the creation reply is
// decoded into the same record. Element names use underscores. A plain value,
// owned by the operation that makes it.
struct InstancePost {
  XmlName XMLName;              // root element; always encoded as `instance`
  std::string Id;               // id
  std::string Name;             // name
  std::string SoftwareId;       // software_id
  std::string ResourceId;       // resource_id
  std::string RegionId;         // region_id
  std::string InstanceTypeId;   // instance_type_id
  std::string Isolated;         // isolated
  std::string KeyPairId;        // key_pair_id
  std::string DisableAutostop;  // disable_autostop
  std::string OpenedPort;       // opened_port

  bool operator==(const InstancePost&) const = default;
};

// The service's description of an existing instance. Element names use
// hyphens. A plain value, owned by the operation that makes it.
struct InstanceGet {
  XmlName XMLName;                // root element `instance`
  std::string Id;                 // id
  std::string Name;               // name
  std::string Status;             // status
  std::string SoftwareId;         // software-id
  std::string ResourceId;         // resource-id
  std::string RegionId;           // region-id
  std::string InstanceTypeId;     // instance-type-id
  std::string Isolated;           // isolated
  std::string KeyPairId;          // key-pair-id
  std::string DisableAutostop;    // disable-autostop
  std::string OpenedPort;         // opened-port
  std::string ExternalIpAddress;  // external-ip-address
  std::string InternalIpAddress;  // internal-ip-address

  bool operator==(const InstanceGet&) const = default;
};

// Encodes `post` as one line: <instance>, then every field from Id to
// OpenedPort as <element>escaped text</element> (empty ones included, never
// self-closing), then </instance>. No declaration, no white space. Cannot fail.
std::string EncodeInstancePost(const InstancePost& post);

// Appends `text` to `out` escaped for XML character data: & < > " ' tab, line
// feed and carriage return as references; characters outside XML's range and
// every byte that is not part of valid UTF-8 as U+FFFD.
void AppendEscapedXmlText(std::string_view text, std::string* out);

// Decodes the document `xml` into the existing record, in place. Only child
// elements of the root `instance` whose local name is one of the record's
// element names are stored; the last occurrence wins; fields whose elements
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
