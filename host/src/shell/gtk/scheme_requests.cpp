#include "shell/gtk/scheme_requests.h"

#include <libsoup/soup.h>

#include <memory>
#include <utility>

#include "shell/gtk/glib_ref.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/request_stream.h"
#include "support/digest.h"
#include "support/text.h"

namespace corvinhall::gtkshell {
namespace {

// The request's headers, names in lower case.
std::map<std::string, std::string> request_headers(WebKitURISchemeRequest* request) {
  std::map<std::string, std::string> out;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer p) {
          (*static_cast<std::map<std::string, std::string>*>(p))[ascii_lower(name)] = value;
        },
        &out);
  }
  return out;
}

}  // namespace

void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type, const Bytes& body,
                    const std::optional<std::string>& csp) {
  BytesRef bytes(g_bytes_new(body.data(), body.size()));
  ObjectRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  ObjectRef<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve_command_request(WebKitURISchemeRequest* request, IpcGateway& gateway, std::string path, std::string window,
                           AccessList::Origin origin) {
  IpcRequest ipc;
  ipc.path = std::move(path);
  ipc.headers = request_headers(request);
  ipc.window = std::move(window);
  ipc.origin = origin;
  // The engine fails hard on some bodies (a Blob's) as it hands them over, so a request that the gateway
  // will refuse for its key never has its body taken.
  auto key = ipc.headers.find(std::string(kIpcKeyHeader));
  bool keyed = key != ipc.headers.end() && equal_constant_time(as_bytes(key->second), as_bytes(gateway.run_key()));
  if (GInputStream* body = keyed ? webkit_uri_scheme_request_get_http_body(request) : nullptr) {
    // The body is read on a worker, but the engine's stream is released where it was made.
    std::shared_ptr<GInputStream> stream(body, [](GInputStream* s) { post_to_main([s] { g_object_unref(s); }); });
    ipc.read_body = [stream, expected = announced_length(ipc.headers)] {
      return read_stream(stream.get(), expected, IpcGateway::kMaxBody);
    };
  }

  g_object_ref(request);
  gateway.handle(std::move(ipc), [request](IpcResponse response) {
    // Task answers are handed back to the main thread before the request is finished.
    post_to_main([request, response = std::move(response)] {
      finish_request(request, response.status, response.content_type, response.body, std::nullopt);
      g_object_unref(request);
    });
  });
}

}  // namespace corvinhall::gtkshell
