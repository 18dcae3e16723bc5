// The updater's SHA-256 of a file as a command of its own, timed by the benchmark as a whole
// process against sha256sum and openssl:
//   update-verify-tool <file>   prints {"verifySeconds":..,"sha256":".."}
// Apart from the download tool, so that its start-up loads only what hashing needs (the HTTP
// client's libraries are not mapped), as the tools it is compared with load only theirs.
#include <chrono>
#include <cstdio>

#include "update/download.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: update-verify-tool <file>\n");
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  auto t0 = Clock::now();
  auto digest = update::file_sha256_hex(argv[1]);
  auto t1 = Clock::now();
  if (!digest) {
    std::fprintf(stderr, "%s\n", digest.error().message.c_str());
    return 1;
  }
  std::printf("{\"verifySeconds\":%.4f,\"sha256\":\"%s\"}\n", std::chrono::duration<double>(t1 - t0).count(),
              digest->c_str());
  return 0;
}
