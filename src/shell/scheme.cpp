// The custom scheme that serves the embedded front end ("halvon://app/...").
#include <libsoup/soup.h>

#include "asset_server.hpp"
#include "shell_state.hpp"

namespace shell {
namespace {

// Ends the request as a failed load, not as a response with an error status. Each early return of
// the handler must come through here, or the page would go on waiting.
void finish_with_error(WebKitURISchemeRequest* request, const std::string& text) {
  g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  Shell& s = shell();
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Only our one host is served; "halvon://elsewhere/" is not the program's origin.
  std::string expected_prefix = s.origin + "/";
  if (!uri || !std::string_view(uri).starts_with(expected_prefix)) {
    finish_with_error(request, "unknown host");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = serve_asset(*s.context->assets, s.context->content_security_policy, path ? path : "/");
  if (!served) {
    finish_with_error(request, served.error().message);
    return;
  }

  // WebKit reads the stream after this function has returned, so the body moves to the heap. The
  // bytes point into it without a copy, and their free function deletes it when the last reference
  // goes. Only the body is moved out of served; its mime and csp are still used below.
  auto* body = new AssetBody(std::move(served->body));
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<AssetBody*>(p); }, body);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, served->mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);

  // Not held by an autoptr, because the response takes the headers over further down and they
  // would otherwise be freed twice.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->mime.c_str());
  if (!served->csp.empty())
    soup_message_headers_append(headers, "Content-Security-Policy", served->csp.c_str());
  // The page never changes while the program runs, but each page load must get a fresh nonce.
  soup_message_headers_append(headers, "Cache-Control", served->csp.empty() ? "no-cache" : "no-store");
  // The browser must then go by the declared type, so a script or style sheet served with a wrong
  // mime is refused.
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership

  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

// Must run before the first page of this scheme is loaded, and after shell().context has been set.
// The handler gets no user data and finds its state through shell().
void register_scheme(WebKitWebContext* context) {
  const std::string& scheme = shell().context->scheme;
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Marks the scheme as secure, so that its content does not count as insecure next to HTTPS
  // content. The next call lets requests to it take part in CORS.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace shell
