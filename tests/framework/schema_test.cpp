/*
 * Pins the exact texts and the order of the checks on declarations, going from one attribute map
 * through a resource up to a whole provider, along with type names, zero values, defaults and
 * sets. Small builders produce well-formed attributes and resources; the tests then spoil them, or
 * spell out a Schema by hand, to trip a chosen rule. Messages are compared in full, so rewording
 * one or swapping two checks fails here. An empty expected text stands for success. The tests
 * share no state, as each builds its own declarations.
 */
#include "framework/schema.h"
#include "support/status_matchers.h"

#include <gtest/gtest.h>

namespace mireval::framework {
namespace {

// The rules tested here depend on whether a callback is set and not on what it does, so one
// function can fill all four slots.
Status NoOp(ResourceData*, void*) { return Status::Ok(); }

// Req, Opt and Comp set exactly one flag each, because an attribute with none of the three is
// rejected before later rules are reached.
Schema Req(ValueType t = TypeString) { return Schema{.Type = t, .Required = true}; }
Schema Opt(ValueType t = TypeString) { return Schema{.Type = t, .Optional = true}; }
Schema Comp(ValueType t = TypeString) { return Schema{.Type = t, .Computed = true}; }

// Fills in all four callbacks, so a test clears only the one it is about. The schema needs at
// least one attribute that can change in place, or validation calls the Update set here
// superfluous.
Resource Managed(SchemaMap schema) {
  return Resource{
      .Schema = std::move(schema), .Create = NoOp, .Read = NoOp, .Update = NoOp, .Delete = NoOp};
}

TEST(ValueTypeTest, NamesAndZeroValues) {
  EXPECT_EQ(TypeString.String(), "TypeString");
  EXPECT_EQ(TypeInvalid.String(), "TypeInvalid");
  EXPECT_EQ(typeObject.String(), "typeObject");
  // Numbers without a named type print as the number in brackets. The negative case means a name
  // lookup has to be bounded at both ends.
  EXPECT_EQ(ValueType(9).String(), "ValueType(9)");
  EXPECT_EQ(ValueType(-1).String(), "ValueType(-1)");
  EXPECT_EQ(TypeBool.Zero(), Value::Bool(false));
  EXPECT_EQ(TypeInt.Zero(), Value::Int(0));
  EXPECT_EQ(TypeFloat.Zero(), Value::Float(0));
  EXPECT_EQ(TypeString.Zero(), Value::String(""));
  EXPECT_EQ(TypeMap.Zero(), Value::Map({}));
  EXPECT_TRUE(TypeInvalid.Zero().is_none());
}

TEST(SchemaTest, DefaultValue) {
  // Having neither Default nor DefaultFunc is a success that carries a none value, so callers must
  // test is_none() as well as ok().
  Result<Value> none = Req().DefaultValue();
  ASSERT_OK(none);
  EXPECT_TRUE(none->is_none());

  Schema with_default = Opt();
  with_default.Default = Value::String("d");
  with_default.DefaultFunc = [] { return Result<Value>(Value::String("func")); };
  EXPECT_EQ(*with_default.DefaultValue(), Value::String("d"));  // Default wins

  Schema with_func = Opt();
  // The attribute is a TypeString, yet Int(3) comes back untouched: DefaultValue neither converts
  // nor checks the type of what the function produces.
  with_func.DefaultFunc = [] { return Result<Value>(Value::Int(3)); };
  EXPECT_EQ(*with_func.DefaultValue(), Value::Int(3));

  with_func.DefaultFunc = [] { return Result<Value>(Status::Error("no env")); };
  Result<Value> failed = with_func.DefaultValue();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.status().message(), "error loading default: no env");
}

TEST(SchemaTest, SetKeysElementsByHash) {
  Schema s{.Type = TypeSet,
           .Optional = true,
           .Elem = std::make_shared<Schema>(Schema{.Type = TypeString})};
  // No Set function is given, so the element schema is all the set has for telling elements apart.
  Set set = ZeroSet(s);
  set.Add(Value::String("a"));
  set.Add(Value::String("b"));
  // The second "a" falls on the first one, so three calls to Add leave two elements.
  set.Add(Value::String("a"));
  EXPECT_EQ(set.Len(), 2u);
  EXPECT_TRUE(set.Contains(Value::String("b")));
  // Asking for a value of another type is a plain miss, not a failure.
  EXPECT_FALSE(set.Contains(Value::Int(1)));
  set.Remove(Value::String("a"));
  EXPECT_EQ(set.List(), ValueList{Value::String("b")});
}

TEST(LiteralTest, StringListAndQuote) {
  EXPECT_EQ(LiteralStringList({"a", "b"}), "[]string{\"a\", \"b\"}");
  EXPECT_EQ(LiteralStringList({}), "[]string{}");
  // The six input characters become eleven: the quote, the backslash and the newline turn into two
  // characters each, and the outer quotes add two more.
  EXPECT_EQ(Quote("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
}

// Each row is one attribute "k" in a map; the expected text (empty: passes).
TEST(SchemaMapCheckTest, AttributeRulesInOrder) {
  // The fault sits in the nested attribute, and its message starts with "Bad" rather than "k": the
  // recursion hands the inner error up without adding the outer key.
  Schema nested_resource_list{
      .Type = TypeList,
      .Optional = true,
      .Elem = std::make_shared<Resource>(Resource{.Schema = SchemaMap{{"Bad", Opt()}}})};
  Schema validate_fn = Opt();
  validate_fn.ValidateFunc = [](const Value&, const std::string&) { return ValidationResult{}; };
  Schema suppress_fn = Comp();
  suppress_fn.DiffSuppressFunc = [](const std::string&, const std::string&, const std::string&,
                                    ResourceData*) { return false; };
  struct Case {
    const char* name;
    std::string key;
    Schema schema;
    std::string want;
  };
  // Checking ends at the first broken rule. The second row breaks three, Optional with Required,
  // Required with Computed, and a name with capitals and a space, but only the first is reported.
  // In the ConflictsWith rows "nope" fails as a name, while "0" counts as an element index and is
  // stepped over, so the walk ends without having reached an attribute and gives the other
  // message.
  std::vector<Case> cases = {
      {"no type", "k", Schema{.Required = true}, "k: Type must be specified"},
      {"optional and required beats later rules", "Bad Name",
       Schema{.Type = TypeString, .Optional = true, .Required = true, .Computed = true},
       "Bad Name: Optional or Required must be set, not both"},
      {"required and computed", "k", Schema{.Type = TypeString, .Required = true, .Computed = true},
       "k: Cannot be both Required and Computed"},
      {"no flag", "k", Schema{.Type = TypeString},
       "k: One of optional, required, or computed must be set"},
      {"computed default", "k",
       Schema{
           .Type = TypeString, .Optional = true, .Default = Value::String("x"), .Computed = true},
       "k: Default must be nil if computed"},
      {"required default", "k",
       Schema{.Type = TypeString, .Required = true, .Default = Value::String("x")},
       "k: Default cannot be set with Required"},
      {"computed when", "k", Schema{.Type = TypeString, .Optional = true, .ComputedWhen = {"a"}},
       "k: ComputedWhen can only be set with Computed"},
      {"conflicts on required", "k",
       Schema{.Type = TypeString, .Required = true, .ConflictsWith = {"a"}},
       "k: ConflictsWith cannot be set with Required"},
      {"conflicts unknown", "k",
       Schema{.Type = TypeString, .Optional = true, .ConflictsWith = {"nope"}},
       "k: ConflictsWith references unknown attribute (nope)"},
      {"conflicts no target", "k",
       Schema{.Type = TypeString, .Optional = true, .ConflictsWith = {"0"}},
       "k: ConflictsWith cannot find target attribute (0), sm: schemaMap{\"k\": TypeString}"},
      {"conflicts self fine", "k",
       Schema{.Type = TypeString, .Optional = true, .ConflictsWith = {"k"}}, ""},
      {"list without elem", "k", Opt(TypeList), "k: Elem must be set for lists"},
      {"list default", "k",
       Schema{.Type = TypeSet,
              .Optional = true,
              .Default = Value::List({}),
              .Elem = std::make_shared<Schema>(Schema{.Type = TypeString})},
       "k: Default is not valid for lists or sets"},
      {"set func on list", "k",
       Schema{.Type = TypeList,
              .Optional = true,
              .Elem = std::make_shared<Schema>(Schema{.Type = TypeString}),
              .Set = [](const Value&) { return 0; }},
       "k: Set can only be set for TypeSet"},
      {"elem with flags", "k",
       Schema{.Type = TypeList,
              .Optional = true,
              .Elem = std::make_shared<Schema>(Schema{.Type = TypeString, .Optional = true})},
       "k: Elem must have only Type set"},
      {"nested block error unchanged", "k", nested_resource_list,
       "Bad: Field name may only contain lowercase alphanumeric characters & underscores."},
      {"max items on text", "k", Schema{.Type = TypeString, .Optional = true, .MaxItems = 1},
       "k: MaxItems and MinItems are only supported on lists or sets"},
      {"validate on computed-only", "k",
       [] {
         Schema s = Comp();
         s.ValidateFunc = [](const Value&, const std::string&) { return ValidationResult{}; };
         return s;
       }(),
       "k: ValidateFunc is for validating user input, there's nothing to validate on "
       "computed-only field"},
      {"suppress on computed-only", "k", suppress_fn,
       "k: DiffSuppressFunc is for suppressing differences between config and state "
       "representation. There is no config for computed-only field, nothing to compare."},
      {"validate on list", "k",
       [] {
         // Elem is filled in correctly so that the missing-Elem rule does not fire first and hide
         // the ValidateFunc message.
         Schema s{.Type = TypeList,
                  .Optional = true,
                  .Elem = std::make_shared<Schema>(Schema{.Type = TypeString})};
         s.ValidateFunc = [](const Value&, const std::string&) { return ValidationResult{}; };
         return s;
       }(),
       "k: ValidateFunc is not yet supported on lists or sets."},
      {"validate on optional text fine", "k", validate_fn, ""},
      {"upper-case name", "Name", Opt(),
       "Name: Field name may only contain lowercase alphanumeric "
       "characters & underscores."},
      {"deprecated exempts the name", "Name",
       Schema{.Type = TypeString, .Optional = true, .Deprecated = "use name"}, ""},
      {"removed exempts the name", "a-b",
       Schema{.Type = TypeString, .Optional = true, .Removed = "gone"}, ""},
      {"dash in name", "a-b", Opt(),
       "a-b: Field name may only contain lowercase alphanumeric "
       "characters & underscores."},
  };
  for (const Case& tc : cases) {
    // With a null top map, ConflictsWith addresses are looked up in this same map. That is why the
    // row in which "k" names itself passes.
    SchemaMap m{{tc.key, tc.schema}};
    Status s = m.InternalValidate(nullptr);
    EXPECT_EQ(s.message(), tc.want) << tc.name;
    // Checked separately from the text, so that an error with an empty message cannot pass for
    // success.
    EXPECT_EQ(s.ok(), tc.want.empty()) << tc.name;
  }
}

TEST(SchemaMapCheckTest, ConflictsWithWalksNestedBlocksAndChecksTarget) {
  // One attribute per outcome: "inner" is an allowed target, "req" is refused for being Required,
  // and "cw" for having ComputedWhen.
  auto block = std::make_shared<Resource>(
      Resource{.Schema = SchemaMap{
                   {"inner", Opt()},
                   {"req", Req()},
                   {"cw", Schema{.Type = TypeString, .Computed = true, .ComputedWhen = {"x"}}}}});
  SchemaMap top{{"blk", Schema{.Type = TypeList, .Optional = true, .Elem = block}}};
  struct Case {
    std::string address, want;
  };
  // An address is walked part by part. For "blk.0.inner", "blk" is found in the top map, "0" is
  // skipped as an element index, and "inner" is found in the block's own schema. Errors quote the
  // whole address, not just the part that failed.
  const Case cases[] = {
      {"blk.0.inner", ""},
      {"blk.0.missing", "k: ConflictsWith references unknown attribute (blk.0.missing)"},
      {"blk.0.req", "k: ConflictsWith cannot contain Required attribute (blk.0.req)"},
      {"blk.0.cw", "k: ConflictsWith cannot contain Computed(When) attribute (blk.0.cw)"},
  };
  for (const Case& tc : cases) {
    // This map holds only "k", so the addresses can resolve only through the top map passed in.
    SchemaMap m{{"k", Schema{.Type = TypeString, .Optional = true, .ConflictsWith = {tc.address}}}};
    EXPECT_EQ(m.InternalValidate(&top).message(), tc.want) << tc.address;
  }
}

TEST(ResourceCheckTest, Rules) {
  // Without Update, only "a" is listed as needing ForceNew: "b" is computed and never set by the
  // user, and "c" has ForceNew already.
  Resource no_update =
      Managed({{"a", Req()},
               {"b", Comp()},
               {"c", Schema{.Type = TypeString, .Required = true, .ForceNew = true}}});
  no_update.Update = nullptr;
  // The reverse case: "a" is computed only and "b" forces a new resource, so nothing is left to
  // change in place and having an Update is itself the error.
  Resource superfluous = Managed(
      {{"a", Comp()}, {"b", Schema{.Type = TypeString, .Required = true, .ForceNew = true}}});
  Resource no_read = Managed({{"a", Req()}});
  no_read.Read = nullptr;
  Resource no_delete = Managed({{"a", Req()}});
  no_delete.Delete = nullptr;
  Resource reserved = Managed({{"count", Req()}, {"a", Req()}});
  Resource nested{.Schema = SchemaMap{{"a", Req()}}};  // no Create: not asked for the rest
  Resource data_with_create = Managed({{"a", Req()}});
  // "count" is accepted here, where writable is false, although the same name fails in the
  // "reserved" row.
  Resource data{.Schema = SchemaMap{{"count", Opt()}}, .Read = NoOp};
  struct Case {
    const char* name;
    const Resource* r;
    bool writable;
    std::string want;
  };
  const Case cases[] = {
      {"nil", nullptr, true, "resource is nil"},
      {"no update", &no_update, true, "No Update defined, must set ForceNew on: []string{\"a\"}"},
      {"update superfluous", &superfluous, true,
       "All fields are ForceNew or Computed w/out Optional, Update is superfluous"},
      {"no read", &no_read, true, "Read must be implemented"},
      {"no delete", &no_delete, true, "Delete must be implemented"},
      {"reserved", &reserved, true, "count is a reserved field name for a resource"},
      {"nested block", &nested, true, ""},
      {"data source with create", &data_with_create, false,
       "must not implement Create, Update or Delete"},
      {"data source without top map", &data, false, ""},
  };
  for (const Case& tc : cases) {
    Status s = InternalValidateResource(tc.r, nullptr, tc.writable);
    EXPECT_EQ(s.message(), tc.want) << tc.name;
  }
}

// The declarations this plug-in makes: five required provider attributes and
// one managed type with nine required and two computed texts.
std::unique_ptr<Provider> LikeOurs() {
  // A fresh provider per call, so a test can spoil its declarations without touching another test.
  auto p = std::make_unique<Provider>();
  p->Schema = {{"username", Req()},
               {"password", Req()},
               {"endpoint", Req()},
               {"timeout", Req(TypeInt)},
               {"max_retries", Req(TypeInt)}};
  SchemaMap attrs;
  for (const char* k : {"name", "image", "flavor", "zone", "network", "key_name", "user_data",
                        "security_group", "project"}) {
    attrs[k] = Req();
  }
  attrs["external_ip_address"] = Comp();
  attrs["internal_ip_address"] = Comp();
  // Managed sets Update, which passes only because the nine required attributes lack ForceNew.
  p->ResourcesMap["mireval_instance"] = Managed(std::move(attrs));
  p->ResourcesMap["mireval_instance"].SchemaVersion = 1;
  return p;
}

TEST(ProviderCheckTest, OurDeclarationsPass) {
  EXPECT_OK(LikeOurs()->InternalValidate());
  // The free function exists beside the method so that a null provider can be reported instead of
  // dereferenced.
  EXPECT_EQ(InternalValidateProvider(nullptr).message(), "provider is nil");
}

TEST(ProviderCheckTest, ReservedProviderFieldStopsAtOnce) {
  std::unique_ptr<Provider> p = LikeOurs();
  // A reserved provider name returns by itself, without the "error(s) occurred" heading that
  // collected errors get.
  p->Schema["version"] = Opt();
  p->Schema["Bad"] = Opt();                                 // schema-map failure is dropped
  p->ResourcesMap["broken"] = Managed({{"count", Req()}});  // and so is this one
  EXPECT_EQ(p->InternalValidate().message(), "version is a reserved field name for a provider");
}

TEST(ProviderCheckTest, CollectedForm) {
  std::unique_ptr<Provider> p = LikeOurs();
  p->ResourcesMap["t"] = Managed({{"count", Req()}, {"a", Req()}});
  // A single collected error still gets the count and the bullet. The valid "a" beside "count"
  // adds nothing.
  EXPECT_EQ(p->InternalValidate().message(),
            "1 error(s) occurred:\n\n* resource t: count is a reserved field name for a resource");

  p->Schema["Bad"] = Opt();
  p->DataSourcesMap["d"] = Managed({{"a", Req()}});
  // The order is fixed: the provider's own attributes, then resources, then data sources. Only the
  // last two get a prefix naming the declaration, and the valid mireval_instance leaves no trace.
  EXPECT_EQ(p->InternalValidate().message(),
            "3 error(s) occurred:\n\n"
            "* Bad: Field name may only contain lowercase alphanumeric characters & underscores.\n"
            "* resource t: count is a reserved field name for a resource\n"
            "* data source d: must not implement Create, Update or Delete");
}

TEST(ProviderTest, MetaIsStoredAndReplaced) {
  Provider p;
  EXPECT_EQ(p.Meta(), nullptr);
  auto v = std::make_shared<int>(5);
  p.SetMeta(v);
  // Meta is held without its type, so the reader must cast to exactly the type that was stored,
  // here int.
  EXPECT_EQ(*static_cast<int*>(p.Meta().get()), 5);
  p.SetMeta(nullptr);
  EXPECT_EQ(p.Meta(), nullptr);
}

TEST(ReservedFieldsTest, Lists) {
  EXPECT_EQ(ReservedProviderFields(), (std::vector<std::string>{"alias", "version"}));
  // Only the number of names is pinned, so adding or dropping a reserved name fails here.
  EXPECT_EQ(ReservedResourceFields().size(), 6u);
  Resource r = Managed({{"id", Req()}});  // "id" is not reserved
  EXPECT_OK(r.InternalValidate(nullptr, true));
}

}  // namespace
}  // namespace mireval::framework
