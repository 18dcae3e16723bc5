#include "log_reading.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/json_bytes.hpp"
#include "core/text.hpp"
#include "log_files.hpp"
#include "logging.hpp"
#include "open_external.hpp"

namespace logging {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string path_text(const fs::path& p) { return core::text::repaired(p.native()); }

// The whole file in one buffer, sized from the file and read in large pieces. A file that grows
// while it is read is read to its end as it was found; one that shrinks is read to its new end.
// The buffer is the kind an answer's byte array takes over, so the bytes are never copied.
std::optional<std::vector<std::uint8_t>> read_whole(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<std::uint8_t> content(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  bool failed = false;
  while (done < content.size()) {
    ssize_t n = ::read(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (failed) return std::nullopt;
  content.resize(done);
  return content;
}

bool is_ascii_white_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

}  // namespace

core::Json to_json(const LogPaths& paths) {
  return {{"appHome", paths.app_home}, {"logDir", paths.log_dir}, {"appLogPath", paths.app_log_path}};
}

core::Json to_json(RecentRuntimeLogFile&& file) {
  core::Json out = core::Json::object();
  // Room for every key first: an ordered object's keys are const, so a growing object copies its
  // values, and a file's bytes with them.
  out.get_ref<core::Json::object_t&>().reserve(3);
  out["fileName"] = std::move(file.file_name);
  out["bytes"] = core::byte_array(std::move(file.bytes));
  out["lineCount"] = file.line_count;
  return out;
}

core::Json to_json(const RecentLogsZip& zip) {
  return {{"fileName", zip.file_name},
          {"mimeType", zip.mime_type},
          {"bytes", core::byte_array(zip.bytes)},
          {"lineCount", zip.line_count}};
}

std::uint64_t count_nonblank_lines(std::string_view content) {
  // Line by line with memchr: a log line is rarely blank, so its first byte usually settles it.
  std::uint64_t count = 0;
  const char* at = content.data();
  const char* end = at + content.size();
  while (at < end) {
    const char* feed = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
    const char* line_end = feed ? feed : end;
    while (at < line_end && is_ascii_white_space(static_cast<unsigned char>(*at))) ++at;
    if (at < line_end) ++count;
    at = feed ? feed + 1 : end;
  }
  return count;
}

std::optional<LogPaths> get_log_paths() {
  auto home = logs_home_dir();
  if (!home) return std::nullopt;
  fs::path dir = *home / kLogSubdir;
  auto files = collect_parsed_log_files(dir);
  fs::path newest = files && !files->empty() ? files->back().path
                                             : dir / (current_log_file_key() + std::string(kLogSuffix));
  return LogPaths{path_text(*home), path_text(dir), path_text(newest)};
}

core::Expected<std::vector<RecentRuntimeLogFile>> get_recent_runtime_logs(std::uint64_t count) {
  auto home = logs_home_dir();
  if (!home) return core::fail(core::ErrorCode::not_available, "failed to resolve log directory");
  auto files = collect_parsed_log_files(*home / kLogSubdir);
  if (!files) return core::fail(std::move(files.error()));
  count = std::clamp<std::uint64_t>(count, 1, kMaxRecentLogFiles);
  std::size_t first = files->size() > count ? files->size() - static_cast<std::size_t>(count) : 0;
  std::vector<RecentRuntimeLogFile> out;
  for (std::size_t i = first; i < files->size(); ++i) {
    const auto& f = (*files)[i];
    auto content = read_whole(f.path);
    if (!content) continue;
    std::uint64_t lines =
        count_nonblank_lines({reinterpret_cast<const char*>(content->data()), content->size()});
    out.push_back({core::text::repaired(f.path.filename().native()), std::move(*content), lines});
  }
  return out;
}

core::Expected<RecentLogsZip> create_recent_logs_zip(std::uint64_t count) {
  auto files = get_recent_runtime_logs(count);
  if (!files) return core::fail(std::move(files.error()));
  if (files->empty()) return core::fail(core::ErrorCode::not_found, "no recent runtime logs available");
  auto archive = build_logs_zip(*files);
  if (!archive) return core::fail(std::move(archive.error()));
  std::uint64_t lines = 0;
  for (const auto& f : *files) lines = f.line_count > UINT64_MAX - lines ? UINT64_MAX : lines + f.line_count;
  return RecentLogsZip{"recent-logs-" + current_log_file_key() + ".zip", "application/zip",
                       std::move(*archive), lines};
}

core::Expected<void> open_log_folder() {
  auto paths = get_log_paths();
  if (!paths) return core::fail(core::ErrorCode::not_available, "failed to resolve log directory");
  return open_with_default_handler(paths->log_dir);
}

}  // namespace logging
