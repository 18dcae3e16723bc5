/*
 * Works out the address a window reloads after its web process ends, and whether drawing has to do
 * without a GPU.
 */
#include "web_process.hpp"

#include <system_error>

namespace shell {

std::string recovered_page_url(std::string_view page_url) {
  std::string url(page_url);
  std::string fragment;
  // The fragment is put back last, so "/a?x=1#b" becomes "/a?x=1&recovered=web-process#b".
  if (auto hash = url.find('#'); hash != std::string::npos) {
    fragment = url.substr(hash);
    url.erase(hash);
  }
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += kRecoveredQuery;
  return url + fragment;
}

bool only_software_gl(const std::filesystem::path& dri_dir, const char* always_software) {
  if (always_software && std::string_view(always_software) != "" && std::string_view(always_software) != "0")
    return true;
  // A directory that cannot be opened sets ec, skips the loop and counts as having no render node.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("renderD")) return false;
  return true;
}

}  // namespace shell
