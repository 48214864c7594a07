#include "platform/s3/service_errors.h"

#include <fmt/format.h>

#include "platform/http/http.h"
#include "platform/text/quote.h"

namespace talvo::s3 {

const Error& LocalFailure() {
  static const Error err("local failure");
  return err;
}

Error MarkLocal(const Error& err) { return Error(err.Message(), {err, LocalFailure()}); }

std::string CodeForStatus(int status) {
  switch (status) {
    case 301:
      return "PermanentRedirect";
    case 302:
      return "Found";
    case 303:
      return "SeeOther";
    case 304:
      return "NotModified";
    case 307:
      return "TemporaryRedirect";
    case 308:
      return "PermanentRedirect";
    case 400:
      return "BadRequest";
    case 403:
      return "Forbidden";
    case 404:
      return "NotFound";
    case 405:
      return "MethodNotAllowed";
    case 409:
      return "Conflict";
    case 412:
      return "PreconditionFailed";
    case 416:
      return "InvalidRange";
    case 429:
      return "TooManyRequests";
    case 500:
      return "InternalError";
    case 501:
      return "NotImplemented";
    case 502:
      return "BadGateway";
    case 503:
      return "ServiceUnavailable";
    case 504:
      return "GatewayTimeout";
    default:
      return fmt::format("HTTP{}", status);
  }
}

// The message quotes the server's code, text and request id with control characters escaped
// and each cut short, so that an answer can neither drive the terminal nor flood it; the
// ServiceError attached keeps them as they came.
// A redirect's target is named too: it is never followed, since the other host would be handed
// the request's session token and its answer taken for the bucket's.
Error ServiceFailure(std::string_view op, ServiceError e, std::string_view location) {
  std::string said = text::Escaped(e.code);
  if (!e.message.empty()) said += ": " + text::Escaped(e.message);
  std::string where = fmt::format("status {}", e.status);
  if (!e.request_id.empty()) where += ", request id " + text::Escaped(e.request_id);
  std::string message = fmt::format("{}: {} ({})", op, said, where);
  if (e.status >= 300 && e.status < 400) {
    message += location.empty() ? "; the S3 server redirected the request without saying where to"
                                : fmt::format("; the S3 server redirected the request to \"{}\"",
                                              text::Escaped(location, 300));
    message += ", and S3 requests do not follow redirects";
  }
  return Error::WithDetail(std::move(message), std::move(e));
}

bool RetryableStatus(const ServiceError& e) {
  if (e.status >= 500 || e.status == 429) return true;
  return e.code == "SlowDown" || e.code == "RequestTimeout" || e.code == "InternalError" ||
         e.code == "ServiceUnavailable" || e.code == "RequestTimeTooSkewed";
}

std::string ErrorCode(const Error& err) {
  const ServiceError* e = As<ServiceError>(err);
  return e != nullptr ? e->code : std::string();
}

bool IsRetryable(const Error& err) {
  if (Is(err, ErrCanceled()) || Is(err, ErrDeadlineExceeded()) || Is(err, LocalFailure()) ||
      Is(err, http::ErrBodyTooLarge())) {
    return false;
  }
  if (const ServiceError* e = As<ServiceError>(err)) return RetryableStatus(*e);
  // Anything else comes from the transport: a refused, reset or broken connection, a time-out.
  return true;
}

}  // namespace talvo::s3
