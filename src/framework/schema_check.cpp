// The definition checks of schema maps, resources and the provider. Each
// attribute's rules run in a fixed order and the first failure ends the check,
// so a declaration with several faults always reports the same one.

#include "framework/schema.h"

#include <algorithm>
#include <string>

namespace mireval::framework {
namespace {

// Lists and sets share the Elem, Default and size rules, so both count as lists here. A map does
// not.
bool IsList(const Schema& s) { return s.Type == TypeList || s.Type == TypeSet; }

// Reads as an integer: an optional sign, then one or more decimal digits.
bool ReadsAsInteger(const std::string& s) {
  // Skipping the sign first makes a lone "-" fail the next test. Without that test, all_of over an
  // empty range would return true and "" or "-" would count as integers.
  size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  if (i >= s.size()) return false;
  return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(i), s.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// The ranges are plain ASCII, so the result does not depend on the locale. A leading digit is
// allowed: "2nd_disk" passes, while "Disk" and "my-disk" fail.
bool ValidFieldName(const std::string& k) {
  if (k.empty()) return false;
  return std::all_of(k.begin(), k.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Keeps empty parts: "a..b" gives "a", "" and "b", and an empty text gives one empty part. The
// loop runs one step past the last character so that the final part is pushed without a separator
// after it.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// A readable dump of a schema map: names and types.
std::string DumpSchemaMap(const SchemaMap& m) {
  std::string out = "schemaMap{";
  bool first = true;
  for (const auto& [k, s] : m) {
    if (!first) out += ", ";
    first = false;
    out += Quote(k) + ": " + s.Type.String();
  }
  return out + "}";
}

Status Fail(const std::string& k, const std::string& text) {
  return Status::Error(k + ": " + text);
}

// Resolves each address from the top map, one dotted part at a time. For "disk.0.size", "disk" is
// found in `top` and moves `current` to its block's attributes, "0" is skipped as an element
// index, and "size" is looked up inside the block. The rules after the loop apply to the last
// attribute found.
Status CheckConflictsWith(const std::string& k, const Schema& v, const SchemaMap& top) {
  for (const std::string& address : v.ConflictsWith) {
    const SchemaMap* current = &top;
    const Schema* target = nullptr;
    for (const std::string& part : Split(address, '.')) {
      if (ReadsAsInteger(part)) continue;
      auto it = current->find(part);
      if (it == current->end()) {
        return Fail(k, "ConflictsWith references unknown attribute (" + address + ")");
      }
      target = &it->second;
      if (auto* r = std::get_if<std::shared_ptr<Resource>>(&target->Elem); r && *r) {
        current = &(*r)->Schema;
      }
    }
    // An address made only of indexes, such as "0", does no lookup at all and arrives here without
    // a target.
    if (target == nullptr) {
      return Fail(k, "ConflictsWith cannot find target attribute (" + address +
                         "), sm: " + DumpSchemaMap(top));
    }
    // A required attribute has to be configured, so a conflict with it would leave this attribute
    // unusable.
    if (target->Required) {
      return Fail(k, "ConflictsWith cannot contain Required attribute (" + address + ")");
    }
    if (!target->ComputedWhen.empty()) {
      return Fail(k, "ConflictsWith cannot contain Computed(When) attribute (" + address + ")");
    }
  }
  return Status::Ok();
}

// Checks the element declaration and, for nested blocks, recurses through InternalValidateResource
// back into CheckAttribute.
Status CheckElem(const std::string& k, const Schema& v, const SchemaMap& top) {
  if (IsList(v)) {
    if (std::holds_alternative<std::monostate>(v.Elem)) {
      return Fail(k, "Elem must be set for lists");
    }
    if (!v.Default.is_none()) return Fail(k, "Default is not valid for lists or sets");
    if (v.Type == TypeList && v.Set) return Fail(k, "Set can only be set for TypeSet");
    if (auto* r = std::get_if<std::shared_ptr<Resource>>(&v.Elem)) {
      // The same `top` goes down to every depth, so ConflictsWith inside a block is still
      // addressed from the outermost map. A failure comes back without this attribute's key in
      // front, and a null block fails with "resource is nil".
      Status s = InternalValidateResource(r->get(), &top, true);
      if (!s.ok()) return s;
    } else if (auto* e = std::get_if<std::shared_ptr<Schema>>(&v.Elem); e && *e) {
      // An element declaration is not passed to CheckAttribute, which would demand one of these
      // three flags.
      if ((*e)->Computed || (*e)->Optional || (*e)->Required) {
        return Fail(k, "Elem must have only Type set");
      }
    }
  } else if (v.MaxItems > 0 || v.MinItems > 0) {
    return Fail(k, "MaxItems and MinItems are only supported on lists or sets");
  }
  return Status::Ok();
}

Status CheckAttribute(const std::string& k, const Schema& v, const SchemaMap& top) {
  if (v.Type == TypeInvalid) return Fail(k, "Type must be specified");
  // This test and the next two leave four legal combinations: Required alone, Optional alone,
  // Computed alone, and Optional with Computed.
  if (v.Optional && v.Required) return Fail(k, "Optional or Required must be set, not both");
  if (v.Required && v.Computed) return Fail(k, "Cannot be both Required and Computed");
  if (!v.Required && !v.Optional && !v.Computed) {
    return Fail(k, "One of optional, required, or computed must be set");
  }
  // Only the fixed Default is tested here and in the next rule; a DefaultFunc may stand beside
  // Required or Computed.
  if (v.Computed && !v.Default.is_none()) return Fail(k, "Default must be nil if computed");
  if (v.Required && !v.Default.is_none()) return Fail(k, "Default cannot be set with Required");
  if (!v.ComputedWhen.empty() && !v.Computed) {
    return Fail(k, "ComputedWhen can only be set with Computed");
  }
  if (!v.ConflictsWith.empty() && v.Required) {
    return Fail(k, "ConflictsWith cannot be set with Required");
  }
  if (Status s = CheckConflictsWith(k, v, top); !s.ok()) return s;
  if (Status s = CheckElem(k, v, top); !s.ok()) return s;
  // An attribute that is both Optional and Computed can still be configured, so it may keep both
  // functions.
  if (v.Computed && !v.Optional) {
    if (v.ValidateFunc) {
      return Fail(k,
                  "ValidateFunc is for validating user input, there's nothing to validate on "
                  "computed-only field");
    }
    if (v.DiffSuppressFunc) {
      return Fail(k,
                  "DiffSuppressFunc is for suppressing differences between config and state "
                  "representation. There is no config for computed-only field, nothing to "
                  "compare.");
    }
  }
  if (v.ValidateFunc && IsList(v)) {
    return Fail(k, "ValidateFunc is not yet supported on lists or sets.");
  }
  // An attribute marked Deprecated or Removed is exempt from the naming rule and may keep a name
  // such as "oldName".
  if (v.Deprecated.empty() && v.Removed.empty() && !ValidFieldName(k)) {
    return Fail(k, "Field name may only contain lowercase alphanumeric characters & underscores.");
  }
  return Status::Ok();
}

// Called only for resources with Create set, so Create itself is not tested. Exists, MigrateState
// and Importer are optional and not looked at.
Status CheckManaged(const Resource& r) {
  if (!r.Update) {
    // Without Update, a change can only be made by replacing the instance, so every attribute that
    // is not Computed must be ForceNew. With "name" ForceNew, "size" Optional and "id" Computed,
    // only "size" is reported.
    std::vector<std::string> non_force_new;
    for (const auto& [k, v] : r.Schema) {
      if (!v.ForceNew && !v.Computed) non_force_new.push_back(k);
    }
    if (!non_force_new.empty()) {
      return Status::Error("No Update defined, must set ForceNew on: " +
                           LiteralStringList(non_force_new));
    }
  } else {
    // The opposite case: Update needs at least one attribute that can change in place. Optional
    // with Computed counts as changeable unless it is ForceNew. An empty Schema gives 0 == 0 and
    // fails too.
    size_t non_updateable = 0;
    for (const auto& [k, v] : r.Schema) {
      if (v.ForceNew || (v.Computed && !v.Optional)) ++non_updateable;
    }
    if (non_updateable == r.Schema.size()) {
      return Status::Error(
          "All fields are ForceNew or Computed w/out Optional, Update is superfluous");
    }
  }
  if (!r.Read) return Status::Error("Read must be implemented");
  if (!r.Delete) return Status::Error("Delete must be implemented");
  return Status::Ok();
}

}  // namespace

Status SchemaMap::InternalValidate(const SchemaMap* top_schema_map) const {
  // Without an outer map, this map is the root from which ConflictsWith addresses are resolved.
  const SchemaMap& top = top_schema_map ? *top_schema_map : *this;
  for (const auto& [k, v] : *this) {
    if (Status s = CheckAttribute(k, v, top); !s.ok()) return s;
  }
  return Status::Ok();
}

Status Resource::InternalValidate(const SchemaMap* top_schema_map, bool writable) const {
  if (!writable && (Create || Update || Delete)) {
    return Status::Error("must not implement Create, Update or Delete");
  }
  if (Create && writable) {
    if (Status s = CheckManaged(*this); !s.ok()) return s;
    // A managed type starts a new root: its own attributes replace whatever map the caller passed.
    // A nested block without Create keeps the caller's map.
    top_schema_map = &Schema;
  }
  if (top_schema_map != nullptr) {
    const auto& reserved = ReservedResourceFields();
    // The names compared are those of the top map, not of this block, so a nested block may use a
    // reserved name for its own attributes. With a null map the step is skipped.
    for (const auto& [k, v] : *top_schema_map) {
      if (std::find(reserved.begin(), reserved.end(), k) != reserved.end()) {
        return Status::Error(k + " is a reserved field name for a resource");
      }
    }
  }
  return Schema.InternalValidate(top_schema_map);
}

Status InternalValidateResource(const Resource* r, const SchemaMap* top_schema_map, bool writable) {
  if (r == nullptr) return Status::Error("resource is nil");
  return r->InternalValidate(top_schema_map, writable);
}

// Each resource type or data source adds at most one line, its first failure, so one run can
// report faults in several of them.
Status Provider::InternalValidate() const {
  std::vector<std::string> errors;
  if (Status s = Schema.InternalValidate(nullptr); !s.ok()) errors.push_back(s.message());
  const auto& reserved = ReservedProviderFields();
  for (const auto& [k, v] : Schema) {
    if (std::find(reserved.begin(), reserved.end(), k) != reserved.end()) {
      // A reserved name ends the check at once: this error is returned alone, without anything
      // collected before it.
      return Status::Error(k + " is a reserved field name for a provider");
    }
  }
  for (const auto& [name, r] : ResourcesMap) {
    if (Status s = r.InternalValidate(nullptr, true); !s.ok()) {
      errors.push_back("resource " + name + ": " + s.message());
    }
  }
  for (const auto& [name, r] : DataSourcesMap) {
    if (Status s = r.InternalValidate(nullptr, false); !s.ok()) {
      errors.push_back("data source " + name + ": " + s.message());
    }
  }
  if (errors.empty()) return Status::Ok();
  std::string text = std::to_string(errors.size()) + " error(s) occurred:\n\n";
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) text += "\n";
    text += "* " + errors[i];
  }
  return Status::Error(text);
}

Status InternalValidateProvider(const Provider* p) {
  // The test must come before the call, since calling a member through a null pointer is
  // undefined.
  if (p == nullptr) return Status::Error("provider is nil");
  return p->InternalValidate();
}

}  // namespace mireval::framework
