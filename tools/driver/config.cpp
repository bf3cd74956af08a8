#include "driver/config.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "driver/json_value.h"

namespace mireval::driver {

using nlohmann::json;

std::string Block::Address() const {
  if (name.empty()) return "provider." + type;
  return type + "." + name;
}

namespace {

// Keeps references to the sources and the declarations, so both must outlive it;
// ParseConfiguration uses it only while they are in scope.
class Resolver {
 public:
  Resolver(const VariableSources& sources, const json& declared)
      : sources_(sources), declared_(declared) {}

  // Replaces the references inside `text`; `where` names the attribute.
  Result<std::string> Text(const std::string& text, const std::string& where) const {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
      // Each pass copies the plain text up to the next "$" and then handles one of three forms.
      // With h for var.a, "${var.a}:80" becomes "h:80", "$${x}" becomes "${x}", and the lone "$"
      // in "a$b" stays.
      size_t open = text.find('$', pos);
      if (open == std::string::npos) break;
      out.append(text, pos, open - pos);
      // Without this test the first "$" would count as a lone one and the "${" after it as the
      // start of a reference.
      if (text.compare(open, 3, "$${") == 0) {
        out += "${";
        pos = open + 3;
        continue;
      }
      if (text.compare(open, 2, "${") != 0) {
        out += '$';
        pos = open + 1;
        continue;
      }
      size_t close = text.find('}', open);
      if (close == std::string::npos) return Status::Error(where + ": unterminated \"${\"");
      std::string reference = text.substr(open + 2, close - open - 2);
      if (reference.rfind("var.", 0) != 0) {
        return Status::Error(where + ": unsupported reference \"${" + reference +
                             "}\" (only ${var.<name>} is understood)");
      }
      // The variable's text is appended without being scanned, so a "${" inside it stays as it is
      // and references cannot recurse.
      Result<std::string> value = Variable(reference.substr(4), where);
      if (!value.ok()) return value.status();
      out += *value;
      pos = close + 1;
    }
    if (pos < text.size()) out.append(text, pos, std::string::npos);
    return out;
  }

  // Only strings can change; lists and maps are rebuilt around their resolved elements and other
  // kinds are returned as they are. A reference yields text, so "${var.n}" with n set to 5 becomes
  // the string "5", not a number.
  Result<Value> Resolve(const Value& value, const std::string& where) const {
    if (value.is_string()) {
      Result<std::string> text = Text(value.AsString(), where);
      if (!text.ok()) return text.status();
      return Value::String(std::move(*text));
    }
    if (value.is_list()) {
      ValueList list;
      for (size_t i = 0; i < value.AsList().size(); ++i) {
        // Positions join the path: the first element of tags in mireval_instance.web is named
        // mireval_instance.web.tags.0.
        Result<Value> element = Resolve(value.AsList()[i], where + "." + std::to_string(i));
        if (!element.ok()) return element.status();
        list.push_back(std::move(*element));
      }
      return Value::List(std::move(list));
    }
    if (value.is_map()) {
      Result<ValueMap> map = ResolveMap(value.AsMap(), where);
      if (!map.ok()) return map.status();
      return Value::Map(std::move(*map));
    }
    return value;
  }

  Result<ValueMap> ResolveMap(const ValueMap& map, const std::string& where) const {
    ValueMap out;
    for (const auto& [key, value] : map) {
      Result<Value> resolved = Resolve(value, where + "." + key);
      if (!resolved.ok()) return resolved.status();
      out[key] = std::move(*resolved);
    }
    return out;
  }

 private:
  // A declaration is needed only for its default: a given value or an environment variable is used
  // for an undeclared name as well.
  Result<std::string> Variable(const std::string& name, const std::string& where) const {
    if (auto it = sources_.given.find(name); it != sources_.given.end()) return it->second;
    std::string env_name = "TF_VAR_" + name;
    // A supplied lookup function replaces getenv completely: a name it does not know goes on to
    // the default, not to the process environment.
    if (sources_.environment) {
      if (std::optional<std::string> env = sources_.environment(env_name)) return *env;
    } else if (const char* env = std::getenv(env_name.c_str())) {
      return std::string(env);
    }
    if (declared_.is_object() && declared_.contains(name)) {
      const json& decl = declared_.at(name);
      if (decl.is_object() && decl.contains("default")) {
        const json& def = decl.at("default");
        // A default that is not a string is used as its JSON text, so 8080 becomes "8080" and true
        // becomes "true".
        return def.is_string() ? def.get<std::string>() : def.dump();
      }
    }
    return Status::Error(where + ": no value for variable \"" + name + "\" (give -var " + name +
                         "=..., set TF_VAR_" + name + " or a default)");
  }

  const VariableSources& sources_;
  const json& declared_;
};

Result<Block> ParseBlock(const std::string& type, const std::string& name, const json& body,
                         const Resolver& resolver) {
  Block block;
  block.type = type;
  block.name = name;
  Result<ValueMap> raw = ValueMapFromJson(body, block.Address());
  if (!raw.ok()) return raw.status();
  Result<ValueMap> config = resolver.ResolveMap(*raw, block.Address());
  if (!config.ok()) return config.status();
  block.raw = std::move(*raw);
  block.config = std::move(*config);
  return block;
}

Status CheckSections(const json& root) {
  if (!root.is_object()) return Status::Error("the configuration must be a JSON object");
  for (auto it = root.begin(); it != root.end(); ++it) {
    const std::string& key = it.key();
    if (key != "variable" && key != "provider" && key != "resource") {
      return Status::Error("unknown section \"" + key +
                           "\" (expected \"variable\", \"provider\", \"resource\")");
    }
    if (!it.value().is_object()) return Status::Error(key + ": expected a JSON object");
  }
  return Status::Ok();
}

}  // namespace

Result<Configuration> ParseConfiguration(const std::string& text, const VariableSources& vars) {
  Result<json> parsed = ParseJson(text);
  if (!parsed.ok()) return parsed.status();
  const json& root = *parsed;
  Status sections = CheckSections(root);
  if (!sections.ok()) return sections;

  static const json kNoVariables = json::object();
  const json& declared = root.contains("variable") ? root.at("variable") : kNoVariables;
  Resolver resolver(vars, declared);
  Configuration out;
  for (auto it = declared.begin(); it != declared.end(); ++it) {
    out.declared_variables.insert(it.key());
  }
  if (root.contains("provider")) {
    for (auto it = root.at("provider").begin(); it != root.at("provider").end(); ++it) {
      if (it.key() != kProviderName) {
        return Status::Error("provider \"" + it.key() + "\": this driver runs only \"" +
                             kProviderName + "\"");
      }
      Result<Block> block = ParseBlock(kProviderName, "", it.value(), resolver);
      if (!block.ok()) return block.status();
      // "version" constrains which plug-in release the host picks; it is no
      // attribute of the provider and never reaches it.
      block->raw.erase("version");
      block->config.erase("version");
      out.provider = std::move(*block);
    }
  }
  if (root.contains("resource")) {
    for (auto type = root.at("resource").begin(); type != root.at("resource").end(); ++type) {
      if (!type.value().is_object()) {
        return Status::Error("resource." + type.key() + ": expected a JSON object");
      }
      for (auto inst = type.value().begin(); inst != type.value().end(); ++inst) {
        if (inst.key().empty()) return Status::Error("resource." + type.key() + ": empty name");
        Result<Block> block = ParseBlock(type.key(), inst.key(), inst.value(), resolver);
        if (!block.ok()) return block.status();
        out.resources.push_back(std::move(*block));
      }
    }
  }
  std::sort(out.resources.begin(), out.resources.end(),
            [](const Block& a, const Block& b) { return a.Address() < b.Address(); });
  return out;
}

Result<Configuration> LoadConfiguration(const std::string& path, const VariableSources& vars) {
  std::ifstream in(path, std::ios::binary);
  // errno is read right after the failed open, before another call can overwrite it.
  int cause = in ? 0 : errno;
  std::error_code ec;
  // Opening a directory for reading can succeed on Linux, and it would then pass for an empty
  // file, so it is ruled out here.
  if (in && std::filesystem::is_directory(path, ec)) cause = EISDIR;
  if (cause != 0) {
    return Status::Error("cannot read the configuration " + path + ": " + std::strerror(cause));
  }
  std::ostringstream text;
  text << in.rdbuf();
  Result<Configuration> config = ParseConfiguration(text.str(), vars);
  if (!config.ok()) return Status::Error(path + ": " + config.status().message());
  return config;
}

std::vector<std::string> UndeclaredVariables(const Configuration& config,
                                             const std::map<std::string, std::string>& given) {
  std::vector<std::string> undeclared;
  for (const auto& [name, value] : given) {
    // `given` is a map, so the names come out in ascending order without a sort.
    if (!config.declared_variables.count(name)) undeclared.push_back(name);
  }
  return undeclared;
}

}  // namespace mireval::driver
