// File access for the page, confined to the app folders in the home directory. Runs on the task
// pool: a large file must not stall the window.
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "builtins.hpp"
#include "core/atomic_file.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "fs_scope.hpp"
#include "scoped_fs.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using core::args::optional;
using core::args::required;

// Files above this size are refused rather than turned into an enormous JSON answer.
constexpr std::uintmax_t kMaxReadBytes = 64ull * 1024 * 1024;

enum class Access { Read, Write };

const std::vector<std::string>& scope(Access access) {
  const auto& cap = shell().context->capability;
  return access == Access::Read ? cap.read_scope : cap.write_scope;
}

core::Expected<std::string> scoped(const json& args, std::string_view key, std::string_view cmd,
                                   Access access) {
  HALVON_TRY(path, required<std::string>(args, key, cmd));
  return fs_scope::check(scope(access), home_dir(), path);
}

// A missing file is told apart (not_found), so that the page can treat it as "nothing there yet".
core::Error error_text(std::string_view what, const std::string& path, const std::error_code& ec) {
  return core::system_error(ec, std::string(what) + " " + path + ": " + ec.message());
}

// Where the checked path really is, for the access that opens it.
core::Expected<fs_scope::Placed> placed(const std::string& path, Access access) {
  return fs_scope::place(scope(access), home_dir(), path);
}

// What one page file read may answer: well above any file the page reads, well below what
// would strain the window's memory.
constexpr std::uintmax_t kMaxReadFileBytes = std::uintmax_t{128} << 20;

// Says why a file over a read's limit is refused; the size is known when it was over at the start.
using TooLarge = std::function<core::Error(std::optional<std::uintmax_t> size)>;

core::Error too_large_to_read(const std::string& path, std::optional<std::uintmax_t>) {
  return core::Error(core::ErrorCode::invalid_argument, "failed to read " + path + ": file is too large");
}

core::Expected<std::string> read_all(const std::string& path, std::uintmax_t max_bytes = kMaxReadBytes,
                                     const TooLarge& too_large = {}) {
  auto refuse = [&](std::optional<std::uintmax_t> size) {
    return std::unexpected(too_large ? too_large(size) : too_large_to_read(path, size));
  };
  HALVON_TRY(where, placed(path, Access::Read));
  // O_NONBLOCK: a FIFO put there must not hold the call; it is refused below anyway.
  fs_scope::Fd fd(
      ::openat(where.folder.get(), where.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(error_text("failed to read", path, {errno, std::generic_category()}));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return std::unexpected(error_text("failed to read", path, {errno, std::generic_category()}));
  if (!S_ISREG(st.st_mode))
    return core::fail(core::ErrorCode::invalid_argument, "failed to read " + path + ": not a regular file");
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes)
    return refuse(static_cast<std::uintmax_t>(st.st_size));
  std::string data;
  data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(error_text("failed to read", path, {errno, std::generic_category()}));
    if (n == 0) break;
    if (data.size() + static_cast<std::size_t>(n) > max_bytes) return refuse(std::nullopt);
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

core::Result append_all(const std::string& path, std::string_view data) {
  HALVON_TRY(where, placed(path, Access::Write));
  fs_scope::Fd fd(::openat(where.folder.get(), where.name.c_str(),
                           O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd) return core::fail(core::errno_error(errno, "failed to open " + path + " for writing"));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return core::fail(core::ErrorCode::invalid_argument, "failed to write " + path + ": not a regular file");
  while (!data.empty()) {
    ssize_t n = ::write(fd.get(), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      return core::fail(n < 0 ? core::errno_error(errno, "failed to write " + path)
                              : core::Error(core::ErrorCode::io, "failed to write " + path));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return nullptr;
}

// A whole file is replaced at once, so the page never leaves half a file behind. A symbolic
// link inside the folders is written through to its target, which must be inside them too; the
// new file is made and renamed in the folder that was checked, held open.
core::Result write_all(const std::string& path, std::string_view data, bool append) {
  if (append) return append_all(path, data);
  HALVON_TRY(where, placed(path, Access::Write));
  if (auto written = core::write_file_atomically_at(where.folder.get(), where.name, data); !written)
    return std::unexpected(error_text("failed to write", path, written.error()));
  return nullptr;
}

bool option(const json& args, std::string_view name) {
  auto it = args.find("options");
  if (it == args.end() || !it->is_object()) return false;
  auto v = it->find(name);
  return v != it->end() && v->is_boolean() && v->get<bool>();
}

using FsFn = std::function<core::Result(const json& args, std::string_view cmd)>;

void add_fs(BuiltinTable& t, const std::string& name, FsFn fn) {
  t.add_async("plugin:fs|" + name,
              [fn = std::move(fn)](WebWindow&, const json& args, std::string_view cmd, Reply reply) {
                core::runtime::spawn(
                    [fn, args, cmd = std::string(cmd), reply = std::move(reply)] { reply(fn(args, cmd)); });
              });
}

}  // namespace

void add_fs_builtins(BuiltinTable& t) {
  add_fs(t, "read_file", [](const json& args, std::string_view cmd) -> core::Result {
    HALVON_TRY(path, scoped(args, "path", cmd, Access::Read));
    // The bytes travel as base64 (the page half turns them back into a Uint8Array): a third
    // more than the file, where an array of numbers costs about four times as much text and
    // the page's parse of it many times more. Over the cap the answer is refused, not built.
    HALVON_TRY(data, read_all(path, kMaxReadFileBytes, [&](std::optional<std::uintmax_t> size) {
                 std::string text = "file too large to read: " + path;
                 if (size)
                   text += " (" + std::to_string(*size) + " bytes, at most " +
                           std::to_string(kMaxReadFileBytes) + ")";
                 return core::Error(core::ErrorCode::invalid_argument, std::move(text));
               }));
    std::string encoded = core::text::base64_encode(data);
    std::string().swap(data);
    return core::Json(std::move(encoded));
  });
  add_fs(t, "read_text_file", [](const json& args, std::string_view cmd) -> core::Result {
    HALVON_TRY(path, scoped(args, "path", cmd, Access::Read));
    HALVON_TRY(data, read_all(path));
    return data;
  });
  add_fs(t, "read_dir", [](const json& args, std::string_view cmd) -> core::Result {
    HALVON_TRY(path, scoped(args, "path", cmd, Access::Read));
    return scoped_fs::list_dir(scope(Access::Read), home_dir(), path);
  });
  add_fs(t, "exists", [](const json& args, std::string_view cmd) -> core::Result {
    HALVON_TRY(path, scoped(args, "path", cmd, Access::Read));
    return scoped_fs::exists(scope(Access::Read), home_dir(), path);
  });
  add_fs(t, "stat", [](const json& args, std::string_view cmd) -> core::Result {
    HALVON_TRY(path, scoped(args, "path", cmd, Access::Read));
    return scoped_fs::stat(scope(Access::Read), home_dir(), path);
  });
  add_fs(t, "mkdir", [](const json& args, std::string_view cmd) -> core::Result {
    HALVON_TRY(path, scoped(args, "path", cmd, Access::Write));
    return scoped_fs::make_dir(scope(Access::Write), home_dir(), path, option(args, "recursive"));
  });
  add_fs(t, "write_text_file", [](const json& args, std::string_view cmd) -> core::Result {
    HALVON_TRY(path, scoped(args, "path", cmd, Access::Write));
    HALVON_TRY(data, required<std::string>(args, "data", cmd));
    return write_all(path, data, option(args, "append"));
  });
  add_fs(t, "write_file", [](const json& args, std::string_view cmd) -> core::Result {
    HALVON_TRY(path, scoped(args, "path", cmd, Access::Write));
    HALVON_TRY(bytes, required<std::vector<std::uint8_t>>(args, "data", cmd));
    std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return write_all(path, data, option(args, "append"));
  });
  add_fs(t, "copy_file", [](const json& args, std::string_view cmd) -> core::Result {
    HALVON_TRY(from, scoped(args, "fromPath", cmd, Access::Write));
    HALVON_TRY(to, scoped(args, "toPath", cmd, Access::Write));
    HALVON_TRY(data, read_all(from));
    return write_all(to, data, false);
  });
  add_fs(t, "remove", [](const json& args, std::string_view cmd) -> core::Result {
    HALVON_TRY(path, scoped(args, "path", cmd, Access::Write));
    return scoped_fs::remove(scope(Access::Write), home_dir(), path, option(args, "recursive"));
  });
}

}  // namespace shell
