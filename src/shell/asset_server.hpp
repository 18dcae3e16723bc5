#pragma once
// Serving the embedded front end: path decoding, lookup with the index fallback, decompression,
// the per-page style nonce and the Content-Security-Policy header. No GTK here, so it is tested
// on its own.
#include <sys/mman.h>

#include <cstddef>
#include <expected>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "assets.hpp"
#include "core/result.hpp"

namespace shell {

inline constexpr std::string_view kStyleNoncePlaceholder = "__HALVON_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__HALVON_SCRIPT_NONCE__";

// Gives a large block pages of its own, which go back to the system as soon as it is freed. A
// served script of the page is large (the biggest near 800 KB) and lives only until WebKit has
// read it, and some are asked for once start-up has settled: from the heap, each would leave its
// size behind as free heap the program keeps (see app::keep_freed_memory_for_reuse).
template <class T>
struct PageAllocator {
  using value_type = T;
  static constexpr std::size_t kOwnPagesFrom = std::size_t{64} << 10;

  PageAllocator() = default;
  template <class U>
  PageAllocator(const PageAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)

  T* allocate(std::size_t n) {
    std::size_t bytes = n * sizeof(T);
    if (bytes < kOwnPagesFrom) return static_cast<T*>(::operator new(bytes));
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    std::size_t bytes = n * sizeof(T);
    if (bytes < kOwnPagesFrom)
      ::operator delete(p);
    else
      ::munmap(p, bytes);
  }
  template <class U>
  bool operator==(const PageAllocator<U>&) const noexcept {
    return true;
  }
};

// The body of a served asset.
using AssetBody = std::basic_string<char, std::char_traits<char>, PageAllocator<char>>;

struct ServedAsset {
  std::string path;  // the table entry that answered (after the fallback)
  std::string mime;
  AssetBody body;
  std::string csp;  // the Content-Security-Policy header; set for pages only
};

// Decodes %XX escapes; nothing when an escape is malformed or decodes to a NUL byte.
core::Expected<std::string> percent_decode(std::string_view text);

// A fresh random nonce (128 bits, Base64) for one served page.
std::string make_nonce();

// Adds "'nonce-<style nonce>'" to style-src, and the script nonce (when given) and hashes to
// script-src, keeping every other directive as it is.
std::string page_policy(std::string_view base_policy, std::string_view style_nonce,
                        std::string_view script_nonce, std::span<const std::string_view> script_hashes);

// Answers one request path of the program's origin. Unknown paths (and undecodable ones) yield
// the page "/index.html". Errors only when the table itself is broken.
core::Expected<ServedAsset> serve_asset(const app_config::AssetTable& table, std::string_view base_policy,
                                        std::string_view raw_path);

}  // namespace shell
