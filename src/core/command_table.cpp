#include "core/command_table.hpp"

#include <algorithm>
#include <array>

namespace core {
namespace {

using enum CommandMode;

// The rows come from the one schema (schema/commands.mjs, `make commands`): name, mode, owner and
// the camelCase argument keys each command reads, separated by spaces. The dispatcher hands a
// command only these keys, so a key the body reads but the schema does not list, or one the page
// sends but the body does not read, shows up in tests.
constexpr std::array kTable = std::to_array<CommandEntry>({
#include "core/generated/command_rows.inc"
});

constexpr std::size_t kMaxNameLength = 48;
constexpr std::size_t kMaxNamesOfOneLength = 32;

constexpr bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// snake_case: lower-case words of letters and digits joined by single underscores.
constexpr bool is_snake_case(std::string_view name) {
  if (name.empty() || name.front() == '_' || name.back() == '_') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '_' ? name[i + 1] == '_' : !is_lower_or_digit(name[i])) return false;
  }
  return !(name.front() >= '0' && name.front() <= '9');
}

// camelCase: a lower-case letter, then letters and digits.
constexpr bool is_camel_case(std::string_view key) {
  if (key.empty() || !(key.front() >= 'a' && key.front() <= 'z')) return false;
  for (char c : key)
    if (!is_lower_or_digit(c) && !(c >= 'A' && c <= 'Z')) return false;
  return true;
}

constexpr bool keys_are_well_formed(const CommandEntry& entry) {
  if (entry.keys.starts_with(' ') || entry.keys.ends_with(' ')) return false;
  bool ok = true;
  std::string_view seen[16];
  std::size_t count = 0;
  entry.for_each_key([&](std::string_view key) {
    if (!is_camel_case(key) || count == std::size(seen)) {
      ok = false;
      return;
    }
    for (std::size_t i = 0; i < count; ++i) ok = ok && seen[i] != key;
    seen[count++] = key;
  });
  return ok;
}

constexpr bool table_is_well_formed() {
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    const auto& entry = kTable[i];
    if (!is_snake_case(entry.name) || entry.name.size() > kMaxNameLength) return false;
    if (entry.owner.empty() || !keys_are_well_formed(entry)) return false;
    std::size_t same_length = 0;
    for (std::size_t j = 0; j < kTable.size(); ++j) {
      if (j != i && kTable[j].name == entry.name) return false;
      if (kTable[j].name.size() == entry.name.size()) ++same_length;
    }
    if (same_length > kMaxNamesOfOneLength) return false;
  }
  return true;
}

// Names are unique snake_case, keys unique camelCase per command, and the lookup index below has
// room for every name.
static_assert(table_is_well_formed());

// Names grouped by length, so a lookup compares only names of the right length and never
// allocates.
struct ByLength {
  std::array<std::array<short, kMaxNamesOfOneLength>, kMaxNameLength + 1> index{};
  std::array<unsigned char, kMaxNameLength + 1> count{};
  constexpr ByLength() {
    for (std::size_t i = 0; i < kTable.size(); ++i) {
      auto len = kTable[i].name.size();
      index[len][count[len]++] = static_cast<short>(i);
    }
  }
};

constexpr ByLength kByLength{};

}  // namespace

std::span<const CommandEntry> command_table() { return kTable; }

const CommandEntry* find_command(std::string_view name) {
  if (name.size() > kMaxNameLength) return nullptr;
  const auto len = name.size();
  for (int i = 0; i < kByLength.count[len]; ++i) {
    const auto& entry = kTable[kByLength.index[len][i]];
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace core
