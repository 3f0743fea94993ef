/*
 * Answers the web view's requests on the program's own scheme from the embedded front end: each
 * path is looked up with FindWebAsset and sent back whole from memory with status 200, its full
 * content type and no-cache, or failed with a not-found error. Registering the scheme also marks
 * it secure and CORS-enabled on the context's security manager.
 */
#include "shell/web_scheme.h"

#include <string>
#include <string_view>

#include "shell/web_assets.h"

namespace velto::shell {
namespace {

void FinishNotFound(WebKitURISchemeRequest* request, const char* path) {
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void ServeAsset(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request without a path is treated as "" and so gets index.html.
  if (path == nullptr) path = "";
  std::optional<WebAsset> asset = FindWebAsset(path);
  if (!asset) {
    FinishNotFound(request, path);
    return;
  }
  // The bytes live in the executable for the whole run: no copy, no free.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      asset->Data.data(), static_cast<gssize>(asset->Data.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->Data.size()));
  // The response's content type is a bare MIME type; the charset travels in
  // the header.
  std::string_view mime = asset->Mime;
  // Everything before the first ';': "text/html; charset=utf-8" gives "text/html"; a type without
  // ';' is kept whole, as npos takes the rest.
  std::string type(mime.substr(0, mime.find(';')));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(mime).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The local references are released once the request has been finished with the response.
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void RegisterWebScheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kWebScheme, ServeAsset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kWebScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kWebScheme);
}

}  // namespace velto::shell
