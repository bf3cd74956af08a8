/*
 * Supplies the hand-written wording that the provider's declarations do not carry: a note per
 * instance attribute, and the path, title and description of the two pages. The generator looks a
 * note up by attribute name for each table row and copies the text in unescaped, so a "|" or a
 * line feed inside a note would break its row.
 */
#include "schema_docs/notes.h"

namespace mireval::schema_docs {

const std::map<std::string, AttributeNote>& InstanceNotes() {
  // Each entry gives accepts, meaning and sent_as, in that order. Computed attributes and "id"
  // leave the first and last empty, because their table prints the meaning alone.
  static const std::map<std::string, AttributeNote> notes = {
      {"software_id",
       {"text", "the software image the instance boots (e.g. `debian-12`)", "`software_id`"}},
      {"resource_id",
       {"text", "the service's resource (account or project) the instance belongs to",
        "`resource_id`"}},
      {"region_id", {"text", "the region to run the instance in (e.g. `eu-west`)", "`region_id`"}},
      {"instance_type_id",
       {"text", "the instance's size (e.g. `small`, `medium`)", "`instance_type_id`"}},
      {"isolated",
       {"boolean (`true` / `false`)", "whether the instance runs isolated from other instances",
        "`isolated`, as `1` / `0`"}},
      {"key_pair_id", {"text", "the key pair installed for logging in", "`key_pair_id`"}},
      {"disable_autostop",
       {"boolean (`true` / `false`)",
        "whether the service's automatic stop of idle instances is switched off",
        "`disable_autostop`, as `1` / `0`"}},
      {"opened_port",
       {"port number (e.g. `8080`; `0` for none)", "the port opened to the outside",
        "`opened_port`"}},
      {"name",
       {"text; may be empty", "the instance's name at the service",
        "`name`; when empty, the service receives a generated 36-character name"}},
      {"id", {"", "the service's identifier of the instance", ""}},
      {"external_ip_address",
       {"",
        "the external address the service reports, exactly as reported (surrounding white "
        "space kept)",
        ""}},
      {"internal_ip_address", {"", "the internal address the service reports", ""}},
  };
  return notes;
}

const PageNote& ProviderPage() {
  // The path serves twice: joined to the docs directory it locates the file, and by itself it
  // names the page in reports and errors.
  static const PageNote page = {
      "provider.md", "mireval Provider",
      "The mireval provider manages compute instances of the Mireval cloud service through "
      "its XML-over-HTTPS instance API."};
  return page;
}

const PageNote& InstancePage() {
  static const PageNote page = {"resources/mireval_instance.md",
                                "mireval_instance Resource - terraform-provider-mireval",
                                "One compute instance of the Mireval cloud service."};
  return page;
}

}  // namespace mireval::schema_docs
