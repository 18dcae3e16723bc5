// The in-memory ZIP of recent log files. Entries are fixed to deflate, mode 0644 and the earliest
// date the format knows, so the archive depends only on the files' names and contents.
#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "log_reading.hpp"

namespace logging {
namespace {

// 1980-01-01 00:00:00 in MS-DOS date and time fields.
constexpr zip_uint16_t kDosTime = 0;
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint32_t kEntryMode = S_IFREG | 0644;
// zlib's own default level. libzip's "default" (0) would pick the slowest level instead.
constexpr zip_uint32_t kDeflateLevel = 6;

std::string zip_error_text(zip_error_t* error) { return zip_error_strerror(error); }

struct SourceFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};
using SourcePtr = std::unique_ptr<zip_source_t, SourceFree>;

core::Expected<std::string> read_source(zip_source_t* source) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(source, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    return core::fail(core::ErrorCode::io, zip_error_text(zip_source_error(source)));
  if (zip_source_open(source) != 0)
    return core::fail(core::ErrorCode::io, zip_error_text(zip_source_error(source)));
  std::string bytes(static_cast<std::size_t>(st.size), '\0');
  zip_int64_t n = zip_source_read(source, bytes.data(), st.size);
  zip_source_close(source);
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size)
    return core::fail(core::errno_error(EIO, std::strerror(EIO)));
  return bytes;
}

}  // namespace

core::Expected<std::string> build_logs_zip(const std::vector<RecentRuntimeLogFile>& files) {
  zip_error_t error;
  zip_error_init(&error);
  SourcePtr buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) {
    std::string text = zip_error_text(&error);
    zip_error_fini(&error);
    return core::fail(core::ErrorCode::io, text);
  }
  zip_t* archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
  if (!archive) {
    std::string text = zip_error_text(&error);
    zip_error_fini(&error);
    return core::fail(core::ErrorCode::io, text);
  }
  zip_error_fini(&error);
  // The archive takes a reference on open; keep ours so the written bytes outlive zip_close.
  zip_source_keep(buffer.get());

  for (const auto& file : files) {
    // The entry borrows the file's bytes; `files` outlives zip_close below.
    zip_source_t* content = zip_source_buffer(archive, file.bytes.data(), file.bytes.size(), 0);
    zip_int64_t index =
        content ? zip_file_add(archive, file.file_name.c_str(), content, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      if (content) zip_source_free(content);
      std::string text = zip_strerror(archive);
      zip_discard(archive);
      return core::fail(core::ErrorCode::io, text);
    }
    auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
        zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, kEntryMode << 16) != 0 ||
        zip_file_set_dostime(archive, i, kDosTime, kDosDate, 0) != 0) {
      std::string text = zip_strerror(archive);
      zip_discard(archive);
      return core::fail(core::ErrorCode::io, text);
    }
  }
  if (zip_close(archive) != 0) {
    std::string text = zip_strerror(archive);
    zip_discard(archive);
    return core::fail(core::ErrorCode::io, text);
  }
  return read_source(buffer.get());
}

}  // namespace logging
