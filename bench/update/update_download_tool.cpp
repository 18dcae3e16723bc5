// Downloads one image the way the updater does (probe, then parallel segments, joined) and then
// verifies it with the updater's SHA-256 helper; prints both times as one JSON line.
//   update-download-tool <url> <folder>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "update/download.hpp"
#include "update/http.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: update-download-tool <url> <folder>\n");
    return 2;
  }
  namespace fs = std::filesystem;
  using clock = std::chrono::steady_clock;
  fs::path dir = argv[2];
  fs::path cached = dir / "image.dmg";
  fs::path partial = dir / "image.dmg.part";
  fs::remove(cached);
  fs::remove(partial);
  auto client = update::update_http_client(600);
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().message.c_str());
    return 1;
  }
  auto t0 = clock::now();
  auto r = update::run_download_attempt(*client, argv[1], 0, 1, partial, cached);
  auto t1 = clock::now();
  if (!r) {
    std::fprintf(stderr, "download failed: %s\n", r.error().message.c_str());
    return 1;
  }
  auto digest = update::file_sha256_hex(cached);
  auto t2 = clock::now();
  if (!digest) {
    std::fprintf(stderr, "%s\n", digest.error().message.c_str());
    return 1;
  }
  auto secs = [](auto d) { return std::chrono::duration<double>(d).count(); };
  std::printf("{\"downloadSeconds\":%.4f,\"verifySeconds\":%.4f,\"sha256\":\"%s\",\"bytes\":%llu}\n",
              secs(t1 - t0), secs(t2 - t1), digest->c_str(),
              static_cast<unsigned long long>(fs::file_size(cached)));
  return 0;
}
