// The updater's download as a command of its own, so that the benchmark can time it as a whole
// process, as it times the tools it is compared with:
//   update-download-tool download <url> <folder>   probe, then parallel segments, joined, into
//                                                   <folder>/image.dmg
// It prints one JSON line: what it made and the time it took inside. The verification has its
// own tool (update_verify_tool.cpp).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "update/download.hpp"
#include "update/http.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

int download(const char* url, const fs::path& dir) {
  fs::path cached = dir / "image.dmg";
  fs::path partial = dir / "image.dmg.part";
  fs::remove(cached);
  fs::remove(partial);
  auto client = update::update_http_client(600);
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().message.c_str());
    return 1;
  }
  auto t0 = Clock::now();
  auto r = update::run_download_attempt(*client, url, 0, 1, partial, cached);
  auto t1 = Clock::now();
  if (!r) {
    std::fprintf(stderr, "download failed: %s\n", r.error().message.c_str());
    return 1;
  }
  std::printf("{\"downloadSeconds\":%.4f,\"bytes\":%llu}\n", seconds(t1 - t0),
              static_cast<unsigned long long>(fs::file_size(cached)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "download") return download(argv[2], argv[3]);
  std::fprintf(stderr, "usage: update-download-tool download <url> <folder>\n");
  return 2;
}
