// The page scheme: our own pages, served from the embedded table with the content security
// policy as a response header; a path without a file fails as not found.
#include <libsoup/soup.h>

#include "shell/gtk/internal.hpp"

namespace vellomar::shell {

bool is_our_page(const char* uri) {
  if (!uri) return false;
  std::string_view text(uri);
  std::string_view origin(kPageOrigin);
  return text.starts_with(origin) && text.size() > origin.size() && text[origin.size()] == '/';
}

// Every path finishes the request exactly once, with an error or a response. The page table is
// asked only after the origin check, and an unset table counts as no page.
void GtkShell::Impl::serve_page(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<PageResponse> page;
  if (is_our_page(uri) && self->options.pages) page = self->options.pages(webkit_uri_scheme_request_get_path(request));
  if (!page) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page file");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // g_bytes_new copies the page, because WebKit may still read the stream after this function has
  // returned and `page` is gone.
  gsize size = page->bytes.size();
  GBytes* bytes = g_bytes_new(page->bytes.data(), size);
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  stream.reset();
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), page->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", self->options.content_security_policy.c_str());
  soup_message_headers_append(headers, "Content-Type", page->content_type.c_str());
  // The response takes ownership of the headers here, so they are not freed in this function.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace vellomar::shell
