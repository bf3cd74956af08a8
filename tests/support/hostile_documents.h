#ifndef MIREVAL_TESTS_SUPPORT_HOSTILE_DOCUMENTS_H_
#define MIREVAL_TESTS_SUPPORT_HOSTILE_DOCUMENTS_H_

// Reply documents a hostile service may send, shared by the XML, the
// service-client and the instance-operation tests.

#include <cstddef>
#include <string>

namespace mireval::testing {

// `text` (ASCII) in UTF-16, little- or big-endian, after a byte-order mark
// when `bom` is set.
inline std::string Utf16(const std::string& text, bool little_endian, bool bom) {
  std::string out;
  if (bom) out = little_endian ? "\xFF\xFE" : "\xFE\xFF";
  for (char c : text) {
    out += little_endian ? std::string{c, '\0'} : std::string{'\0', c};
  }
  return out;
}

// An error document, declared UTF-16, whose text refers `references` times
// to an entity of `size` characters: the expansion a reader must never make.
inline std::string EntityErrorDocument(size_t size, int references) {
  std::string refs;
  for (int i = 0; i < references; ++i) refs += "&big;";
  return "<?xml version=\"1.0\" encoding=\"UTF-16\"?><!DOCTYPE error [<!ENTITY big \"" +
         std::string(size, 'Q') + "\">]><error>" + refs + "</error>";
}

}  // namespace mireval::testing

#endif  // MIREVAL_TESTS_SUPPORT_HOSTILE_DOCUMENTS_H_
