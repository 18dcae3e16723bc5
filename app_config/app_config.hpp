#pragma once
// The build-time configuration of the window shell: identity, the main window, the content
// security policy, the front-end permissions and the embedded front-end assets. Nothing here
// changes at run time.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets.hpp"
#include "permissions.hpp"

namespace app_config {

struct SemVer {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
  std::string pre;  // pre-release tag without the "-", empty for a release
};

struct WindowConfig {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool drag_drop_enabled = true;
  std::string url;  // path of the embedded page the window opens
};

struct Context {
  std::string product_name;
  std::string version;
  SemVer semver;
  std::string identifier;
  std::string description;
  std::string package_name;
  WindowConfig main_window;
  // The policy before the shell adds the style nonce and script hashes of a served page.
  std::string content_security_policy;
  // The origin the embedded front end is served from; pages of any other origin get no grant.
  std::string scheme;
  std::string host;
  const AssetTable* assets = nullptr;
  Capability capability;
  // The default window icon, a PNG of 640 x 640 pixels.
  std::span<const unsigned char> window_icon_png;
};

std::span<const unsigned char> window_icon_png();

// The scheme and host the embedded front end is served from ("halvon://app/").
inline constexpr std::string_view kScheme = "halvon";
inline constexpr std::string_view kHost = "app";

// Parses "MAJOR.MINOR.PATCH[-PRE]"; throws std::invalid_argument otherwise.
SemVer parse_semver(std::string_view text);

// Builds the generated application context around the embedded asset table. Throws when a
// configured value does not parse; start-up then ends with exit status 101.
Context generate_context(const AssetTable& assets);

}  // namespace app_config
