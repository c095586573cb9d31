#pragma once
// Answering requests to the application's own scheme, and handing its command
// requests ("POST /__ipc/...") to the gateway with their bodies still to read.

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "app/ipc_gateway.h"
#include "support/encoding.h"

namespace corvinhall::gtkshell {

// Main thread. Finishes `request` with `body`, its type, the policy when given and "nosniff".
void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type, const Bytes& body,
                    const std::optional<std::string>& csp);

// Main thread. Hands a command request to `gateway`: its body is read on a worker once the
// gateway admits it, and the request is finished on the main thread with the answer.
void serve_command_request(WebKitURISchemeRequest* request, IpcGateway& gateway, std::string path, std::string window,
                           AccessList::Origin origin);

}  // namespace corvinhall::gtkshell
