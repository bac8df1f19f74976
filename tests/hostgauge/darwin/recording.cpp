#include "darwin/recording.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>
#include <vector>

namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r|");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The next line of `text`, which loses it.
std::string_view nextLine(std::string_view& text) {
  const auto end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  return line;
}

template <typename Int>
std::optional<Int> wholeNumber(std::string_view text) {
  Int value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// ioreg prints a negative current as the unsigned 64-bit pattern of the signed value.
std::optional<int64_t> registryValue(std::string_view value) {
  if (value == "Yes") return 1;
  if (value == "No") return 0;
  if (!value.empty() && value.front() == '-') return wholeNumber<int64_t>(value);
  const auto pattern = wholeNumber<uint64_t>(value);
  if (!pattern) return std::nullopt;
  return static_cast<int64_t>(*pattern);
}

// Whether the text holds an entry's block ("{" on a line of its own), or only its property lines
// (a dump filtered with grep).
bool hasBlock(std::string_view text) {
  while (!text.empty()) {
    if (trimmed(nextLine(text)) == "{") return true;
  }
  return false;
}

std::string nestedKey(std::string_view dictionary, std::string_view key) {
  std::string name(dictionary);
  name += kNestedKeySeparator;
  name += key;
  return name;
}

// The items of a dictionary as ioreg's text prints it, `{"K"=v,"K"=v}`, at the dictionary's own
// level (a value may hold dictionaries, arrays, data and texts of its own); none when it does not
// close.
std::optional<std::vector<std::string_view>> dictionaryItems(std::string_view value) {
  std::vector<std::string_view> items;
  int depth = 0;
  bool quoted = false;
  size_t start = 1;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quoted) {
      quoted = c != '"';
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '{' || c == '(' || c == '<') {
      ++depth;
    } else if (c == '}' || c == ')' || c == '>') {
      if (--depth == 0) {
        items.push_back(value.substr(start, i - start));
        return items;
      }
    } else if (c == ',' && depth == 1) {
      items.push_back(value.substr(start, i - start));
      start = i + 1;
    }
  }
  return std::nullopt;
}

// A property as the text form writes it, `"Key" = value` (`"Key"=value` inside a dictionary): its
// key and its value's text.
std::optional<std::pair<std::string_view, std::string_view>> property(std::string_view text,
                                                                      std::string_view equals) {
  const auto close = text.find('"', 1);
  if (!text.starts_with('"') || close == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(close + 1);
  if (!rest.starts_with(equals)) return std::nullopt;
  return std::pair{text.substr(1, close - 1), trimmed(rest.substr(equals.size()))};
}

Result<RegistryNumbers> readIoregText(std::string_view text) {
  RegistryNumbers entry;
  bool inside = !hasBlock(text);
  bool content = false;
  bool properties = false;
  while (!text.empty()) {
    const std::string_view line = trimmed(nextLine(text));
    if (line.empty() || line.starts_with('#')) continue;
    content = true;
    if (!inside) {
      inside = line == "{";
      continue;
    }
    if (line == "}") break;
    const auto found = property(line, " = ");
    if (!found) continue;
    properties = true;
    const auto [key, value] = *found;
    if (!value.starts_with('{')) {
      if (const auto number = registryValue(value)) entry.emplace(std::string(key), *number);
      continue;
    }
    const auto items = dictionaryItems(value);
    if (!items) {
      return Failure{"the dictionary of \"" + std::string(key) +
                     "\" does not close on its line: the text is cut"};
    }
    for (const std::string_view item : *items) {
      // A report's "..." for what it left out is no item.
      const auto inner = property(trimmed(item), "=");
      if (!inner) continue;
      if (const auto number = registryValue(inner->second)) {
        entry.emplace(nestedKey(key, inner->first), *number);
      }
    }
  }
  if (content && !properties) {
    return Failure{"no property line (\"Key\" = value) of an AppleSmartBattery entry"};
  }
  return entry;
}

// The XML plist that `ioreg -a` prints, as far as an entry's numbers need it: a tree of the
// property list's elements, each a container (array, dict) or a value with its text.
struct PlistNode {
  std::string name;
  std::string_view text;
  std::vector<std::string_view> keys;  // of a dict, one per child
  std::vector<PlistNode> children;
};

struct PlistTag {
  std::string name;
  bool closing = false;
  bool empty = false;  // <true/>
};

struct PlistReader {
  std::string_view xml;
  int depth = 0;
};

// Nesting beyond this is no registry entry's.
constexpr int kPlistDepthLimit = 64;

Result<PlistTag> nextTag(PlistReader& r) {
  for (;;) {
    const auto open = r.xml.find_first_not_of(" \t\r\n");
    if (open == std::string_view::npos) return Failure{"the plist ends early: it is cut"};
    if (r.xml[open] != '<') {
      return Failure{"the plist holds text where an element belongs: " +
                     std::string(r.xml.substr(open, 20))};
    }
    r.xml.remove_prefix(open);
    // The declaration, the document type and comments carry nothing to read.
    const std::string_view close = r.xml.starts_with("<!--") ? "-->" : ">";
    const auto end = r.xml.find(close);
    if (end == std::string_view::npos) return Failure{"the plist ends inside a tag: it is cut"};
    std::string_view tag = r.xml.substr(1, end - 1);
    r.xml.remove_prefix(end + close.size());
    if (tag.starts_with('?') || tag.starts_with('!')) continue;
    PlistTag t;
    t.closing = tag.starts_with('/');
    if (t.closing) tag.remove_prefix(1);
    t.empty = tag.ends_with('/');
    if (t.empty) tag.remove_suffix(1);
    t.name = std::string(tag.substr(0, tag.find_first_of(" \t\r\n")));
    return t;
  }
}

// The text of a leaf up to its closing tag, which it takes.
Result<std::string_view> leafText(PlistReader& r, const std::string& name) {
  const auto end = r.xml.find('<');
  if (end == std::string_view::npos) return Failure{"the plist ends inside <" + name + ">"};
  const std::string_view text = r.xml.substr(0, end);
  r.xml.remove_prefix(end);
  const auto close = nextTag(r);
  if (!close.ok()) return Failure{close.error};
  if (!close.value.closing || close.value.name != name) {
    return Failure{"<" + name + "> is not closed by </" + name + ">"};
  }
  return trimmed(text);
}

Result<PlistNode> plistValue(PlistReader& r, const PlistTag& open);

// The members of an <array> or a <dict> up to its closing tag.
Result<PlistNode> plistContainer(PlistReader& r, const PlistTag& open) {
  PlistNode node{open.name, {}, {}, {}};
  if (open.empty) return node;
  if (++r.depth > kPlistDepthLimit) return Failure{"the plist nests too deep"};
  for (;;) {
    auto tag = nextTag(r);
    if (!tag.ok()) return Failure{tag.error};
    if (tag.value.closing) {
      if (tag.value.name != open.name) {
        return Failure{"<" + open.name + "> is closed by </" + tag.value.name + ">"};
      }
      --r.depth;
      return node;
    }
    if (open.name == "dict") {
      if (tag.value.name != "key" || tag.value.empty) {
        return Failure{"a <dict> holds <" + tag.value.name + "> where a <key> belongs"};
      }
      const auto key = leafText(r, "key");
      if (!key.ok()) return Failure{key.error};
      node.keys.push_back(key.value);
      tag = nextTag(r);
      if (!tag.ok()) return Failure{tag.error};
    }
    auto value = plistValue(r, tag.value);
    if (!value.ok()) return Failure{value.error};
    node.children.push_back(std::move(value.value));
  }
}

Result<PlistNode> plistValue(PlistReader& r, const PlistTag& open) {
  if (open.closing) return Failure{"the plist has </" + open.name + "> where a value belongs"};
  if (open.name == "array" || open.name == "dict") return plistContainer(r, open);
  if (open.name == "true" || open.name == "false") {
    if (!open.empty) return Failure{"<" + open.name + "> is not written <" + open.name + "/>"};
    return PlistNode{open.name, {}, {}, {}};
  }
  constexpr std::string_view kLeaves[] = {"integer", "real", "string", "data", "date"};
  if (std::find(std::begin(kLeaves), std::end(kLeaves), open.name) == std::end(kLeaves)) {
    return Failure{"the plist holds an unknown element <" + open.name + ">"};
  }
  if (open.empty) return PlistNode{open.name, {}, {}, {}};
  const auto text = leafText(r, open.name);
  if (!text.ok()) return Failure{text.error};
  return PlistNode{open.name, text.value, {}, {}};
}

// An <integer> (a current is a signed one in this form) or a boolean as a number.
std::optional<int64_t> plistNumber(const PlistNode& node) {
  if (node.name == "true") return 1;
  if (node.name == "false") return 0;
  if (node.name != "integer") return std::nullopt;
  return registryValue(node.text);
}

// The numbers of an entry's <dict>, and those directly inside its <dict>s.
RegistryNumbers plistEntry(const PlistNode& dict) {
  RegistryNumbers entry;
  for (size_t i = 0; i < dict.children.size(); ++i) {
    const std::string_view key = dict.keys[i];
    const PlistNode& member = dict.children[i];
    if (const auto number = plistNumber(member)) entry.emplace(std::string(key), *number);
    if (member.name != "dict") continue;
    for (size_t j = 0; j < member.children.size(); ++j) {
      if (const auto number = plistNumber(member.children[j])) {
        entry.emplace(nestedKey(key, member.keys[j]), *number);
      }
    }
  }
  return entry;
}

Result<RegistryNumbers> readIoregPlist(std::string_view xml) {
  PlistReader r{xml};
  const auto top = nextTag(r);
  if (!top.ok()) return Failure{top.error};
  if (top.value.name != "plist" || top.value.closing || top.value.empty) {
    return Failure{"the XML is no property list: <" + top.value.name + "> where <plist> belongs"};
  }
  const auto first = nextTag(r);
  if (!first.ok()) return Failure{first.error};
  const auto value = plistValue(r, first.value);
  if (!value.ok()) return Failure{value.error};
  const auto end = nextTag(r);
  if (!end.ok() || !end.value.closing || end.value.name != "plist") {
    return Failure{"the plist is not closed by </plist>"};
  }
  const PlistNode& entries = value.value;
  if (entries.name != "array") {
    return Failure{"the plist's top is a <" + entries.name +
                   ">, not the <array> of entries that `ioreg -a -rn AppleSmartBattery` prints"};
  }
  if (entries.children.empty()) return RegistryNumbers{};
  if (entries.children.front().name != "dict") {
    return Failure{"the plist's first entry is a <" + entries.children.front().name +
                   ">, not a <dict>"};
  }
  return plistEntry(entries.children.front());
}

// Where the text's plist starts: its first line that opens one; none for the text form.
std::optional<std::string_view> plistStart(std::string_view text) {
  const std::string_view all = text;
  while (!text.empty()) {
    const std::string_view line = trimmed(nextLine(text));
    if (line.starts_with("<?xml") || line.starts_with("<!DOCTYPE") || line.starts_with("<plist")) {
      return all.substr(static_cast<size_t>(line.data() - all.data()));
    }
  }
  return std::nullopt;
}

}  // namespace

Result<RegistryNumbers> readIoreg(std::string_view text) {
  if (text.starts_with("bplist")) {
    return Failure{"a binary plist: `ioreg -a` writes XML (plutil -convert xml1 turns it back)"};
  }
  if (const auto xml = plistStart(text)) return readIoregPlist(*xml);
  return readIoregText(text);
}

RegistryNumbers copiedBySource(const RegistryNumbers& entry) {
  RegistryNumbers copied;
  for (const auto key : kSmartBatteryKeys) {
    if (const auto it = entry.find(key); it != entry.end()) copied.insert(*it);
  }
  return copied;
}

SysctlValues readSysctl(std::string_view text) {
  SysctlValues values;
  while (!text.empty()) {
    const std::string_view line = trimmed(nextLine(text));
    if (line.starts_with('#')) continue;
    const auto colon = line.find(": ");
    const auto equals = line.find(" = ");
    const auto cut = colon < equals ? colon : equals;
    if (cut == std::string_view::npos) continue;
    const size_t skip = cut == colon ? 2 : 3;
    values.emplace(std::string(line.substr(0, cut)), std::string(trimmed(line.substr(cut + skip))));
  }
  return values;
}

std::optional<int64_t> sysctlInteger(const SysctlValues& values, std::string_view name) {
  const auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return wholeNumber<int64_t>(it->second);
}

DarwinProcessorValues processorValues(const SysctlValues& values) {
  const auto brand = values.find("machdep.cpu.brand_string");
  return DarwinProcessorValues{
      .brandString = brand == values.end() ? std::nullopt : std::optional(brand->second),
      .cpuFrequencyMax = sysctlInteger(values, "hw.cpufrequency_max"),
      .cpuFrequency = sysctlInteger(values, "hw.cpufrequency"),
      .translated = sysctlInteger(values, "sysctl.proc_translated").value_or(0) == 1,
  };
}

std::optional<DarwinMemoryValues> readVmStat(std::string_view text, const SysctlValues& values) {
  constexpr std::string_view kHeader = "(page size of ";
  const auto header = text.find(kHeader);
  if (header == std::string_view::npos) return std::nullopt;
  const std::string_view size = text.substr(header + kHeader.size());
  DarwinMemoryValues memory;
  memory.pageSize = wholeNumber<uint64_t>(size.substr(0, size.find(' '))).value_or(0);
  memory.memSize = static_cast<uint64_t>(sysctlInteger(values, "hw.memsize").value_or(0));
  const std::pair<std::string_view, uint64_t*> counts[] = {
      {"Anonymous pages", &memory.internalPages},
      {"Pages purgeable", &memory.purgeablePages},
      {"Pages wired down", &memory.wiredPages},
      {"Pages occupied by compressor", &memory.compressorPages},
  };
  while (!text.empty()) {
    std::string_view line = trimmed(nextLine(text));
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = trimmed(line.substr(colon + 1));
    if (value.ends_with('.')) value.remove_suffix(1);
    for (const auto& [name, count] : counts) {
      if (line.substr(0, colon) == name) *count = wholeNumber<uint64_t>(value).value_or(0);
    }
  }
  return memory;
}

std::optional<std::string> readRecordingFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}
