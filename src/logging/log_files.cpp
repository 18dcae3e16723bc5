/*
 * Turns a clock reading and offset into a key, the key and an index into a file name, and names
 * found on disk back into those two parts. The folder scan passes each name through the parser,
 * drops what it rejects, and the result is then sorted by key and index. Nothing is cached between
 * calls, so a listing shows the folder as it was when scanned.
 */
#include "log_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/text.hpp"

namespace logging {
namespace {

constexpr std::size_t kCurrentKeyLength = 26;
constexpr std::size_t kTimeKeyLength = 16;
// Exclusive bound: the largest offset kept is 25:59 in whole minutes, so the hours fit the two
// digits that the fixed key length allows.
constexpr long kMaxOffsetSeconds = 26L * 3600;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Looks at the first 26 characters alone; the caller judges whatever follows. The size test must
// come first, because positions up to stem[25] are then read directly.
bool is_current_key(std::string_view stem) {
  if (stem.size() < kCurrentKeyLength) return false;
  if (stem.substr(0, 3) != "UTC" || (stem[3] != '+' && stem[3] != '-')) return false;
  for (std::size_t i = 4; i < 8; ++i)
    if (!is_digit(stem[i])) return false;
  return stem[8] == '_' && is_valid_time_key(stem.substr(9)) && stem[25] == 'Z';
}

// A rotation index: an optional "+", then decimal digits, fitting in 64 bits and not zero.
std::optional<std::uint64_t> parse_index(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. With value at
    // 1844674407370955161, a 5 still fits and gives UINT64_MAX, while a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // Index 0 means a name without a suffix, so "-0" would tie with it. Leading zeros do pass: "-01"
  // gives 1.
  if (value == 0) return std::nullopt;
  return value;
}

core::Error error_text(int err) { return core::errno_error(err, std::strerror(err)); }

}  // namespace

std::string log_file_key_at(std::time_t utc_seconds, long offset_seconds) {
  if (offset_seconds <= -kMaxOffsetSeconds || offset_seconds >= kMaxOffsetSeconds) offset_seconds = 0;
  long minutes = offset_seconds / 60;  // seconds of the offset are dropped, toward zero
  // The sign is split off so that the division and remainder below stay non-negative: -5400
  // seconds is -90 minutes, written "-0130". An offset of -30 seconds becomes 0 and is written
  // "+0000".
  char sign = minutes < 0 ? '-' : '+';
  long magnitude = minutes < 0 ? -minutes : minutes;

  std::tm utc{};
  // Room for any int in each field: the year check below keeps the key itself at 16 characters,
  // but an unoptimised build cannot see that and would warn of truncation.
  char time_key[64] = "1970-01-01-00-00";
  if (gmtime_r(&utc_seconds, &utc) && utc.tm_year + 1900 >= 0 && utc.tm_year + 1900 <= 9999)
    std::snprintf(time_key, sizeof time_key, "%04d-%02d-%02d-%02d-%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min);

  char key[128];
  std::snprintf(key, sizeof key, "UTC%c%02ld%02ld_%sZ", sign, magnitude / 60, magnitude % 60, time_key);
  return key;
}

std::string current_log_file_key() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // Re-read TZ each time: a file key is taken rarely, and the offset must follow the setting.
  tzset();
  std::tm local{};
  // Seconds east of UTC, daylight saving included; a failed conversion counts as UTC.
  long offset = localtime_r(&now, &local) ? local.tm_gmtoff : 0;
  return log_file_key_at(now, offset);
}

bool is_valid_time_key(std::string_view text) {
  if (text.size() < kTimeKeyLength) return false;
  for (std::size_t i = 0; i < kTimeKeyLength; ++i) {
    bool dash = i == 4 || i == 7 || i == 10 || i == 13;
    if (dash ? text[i] != '-' : !is_digit(text[i])) return false;
  }
  return true;
}

std::optional<LogFileName> parse_runtime_log_name(std::string_view name) {
  if (name.size() <= kLogSuffix.size() || !name.ends_with(kLogSuffix)) return std::nullopt;
  std::string_view stem = name.substr(0, name.size() - kLogSuffix.size());

  // A long name that fails here cannot pass as a short one, which must begin with a digit.
  if (is_current_key(stem)) {
    std::string key(stem.substr(0, kCurrentKeyLength));
    if (stem.size() == kCurrentKeyLength) return LogFileName{key, 0};
    if (stem[kCurrentKeyLength] != '-') return std::nullopt;
    auto index = parse_index(stem.substr(kCurrentKeyLength + 1));
    if (!index) return std::nullopt;
    return LogFileName{key, *index};
  }

  if (!is_valid_time_key(stem)) return std::nullopt;
  std::string key(stem.substr(0, kTimeKeyLength));
  if (stem.size() == kTimeKeyLength) return LogFileName{key, 0};
  if (stem.size() <= kTimeKeyLength + 1 || stem[kTimeKeyLength] != '-') return std::nullopt;
  auto index = parse_index(stem.substr(kTimeKeyLength + 1));
  if (!index) return std::nullopt;
  return LogFileName{key, *index};
}

std::string log_file_name(std::string_view key, std::uint64_t index) {
  std::string name(key);
  if (index > 0) name += "-" + std::to_string(index);
  name += kLogSuffix;
  return name;
}

bool log_order_less(const ParsedLogFile& a, const ParsedLogFile& b) {
  // std::string compares through char_traits<char>, which orders bytes as unsigned values.
  int c = a.key.compare(b.key);
  // Digits sort before 'U', so short-form keys precede the long ones, and long keys compare by
  // offset before date.
  if (c != 0) return c < 0;
  // Compared as numbers, so 2 comes before 10.
  return a.index < b.index;
}

core::Expected<std::vector<ParsedLogFile>> collect_parsed_log_files(const std::filesystem::path& dir) {
  auto entries = detail::list_log_dir(dir, false);
  if (!entries) return core::fail(std::move(entries.error()));
  std::vector<ParsedLogFile> files;
  files.reserve(entries->size());
  for (auto& e : *entries) files.push_back(std::move(e.file));
  // Names ending in "-1" and "-01" compare equal and keep their directory order. LogDirState's
  // binary search needs this same ordering.
  std::stable_sort(files.begin(), files.end(), log_order_less);
  return files;
}

namespace detail {

core::Expected<std::vector<LogDirEntry>> list_log_dir(const std::filesystem::path& dir, bool with_mtime,
                                                      bool* missing) {
  if (missing) *missing = false;
  DIR* handle = ::opendir(dir.c_str());
  if (!handle) {
    if (errno == ENOENT) {
      if (missing) *missing = true;
      return std::vector<LogDirEntry>{};
    }
    return core::fail(error_text(errno));
  }
  std::vector<LogDirEntry> out;
  int fd = ::dirfd(handle);
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    dirent* entry = ::readdir(handle);
    if (!entry) {
      if (errno != 0) {
        int err = errno;
        ::closedir(handle);
        return core::fail(error_text(err));
      }
      break;
    }
    std::string_view name = entry->d_name;
    auto parsed = parse_runtime_log_name(name);
    if (!parsed || !core::text::is_valid(name)) continue;
    LogDirEntry item;
    // Some file systems report no entry type, so the file is then examined even without
    // with_mtime. One that vanished since readdir is skipped.
    if (with_mtime || entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      item.mtime = st.st_mtim;
    } else if (entry->d_type != DT_REG) {
      continue;
    }
    item.file = ParsedLogFile{dir / std::string(name), std::move(parsed->key), parsed->index};
    out.push_back(std::move(item));
  }
  ::closedir(handle);
  return out;
}

}  // namespace detail
}  // namespace logging
