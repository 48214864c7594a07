// How the client names what went wrong: its own reading and writing, told apart from the
// network, and a server's error answers as messages that are safe to print.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/s3/client.h"

namespace talvo::s3 {

// Marks errors of our own reading and writing (a body source, a sink) inside a transport
// error: they are no network failure and sending again would not help.
const Error& LocalFailure();
Error MarkLocal(const Error& err);

// A code for answers without an <Error> body (HEAD requests, bare proxies).
std::string CodeForStatus(int status);

// An error answer as an error whose message is safe to print; `location` is a redirect's target.
Error ServiceFailure(std::string_view op, ServiceError e, std::string_view location = {});

// Whether a service error is worth sending the request again for.
bool RetryableStatus(const ServiceError& e);

}  // namespace talvo::s3
