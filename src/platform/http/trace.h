// A trace of every HTTP exchange the process makes, for finding out what went wrong: method,
// URL, status and timing, with headers and the start of the bodies, every secret masked.
//
// The transports report each exchange once it has ended (one block, never interleaved with
// another's, also when parts of a transfer run in parallel). Masking works on names and forms,
// not on knowing the secrets: headers that carry credentials (Authorization, cookies, security
// tokens), query and form fields and JSON and XML members whose names say token, secret,
// password, signature, credential or key (and the OAuth code and verifier), and anything shaped
// like a JSON Web Token wherever it appears.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/http/http.h"

namespace talvo::http {

// Receives one exchange: the request as sent, its outcome and how long it took.
using TraceSink = std::function<void(const Request& req, const Result<Response>& outcome,
                                     std::chrono::nanoseconds elapsed)>;

// Makes every transport of the process report to sink from now on; an empty sink ends the
// trace. Costs a transport nothing while no sink is set.
void SetTrace(TraceSink sink);
// Reports an exchange to the sink set, if any (for the transports).
bool Tracing();
void Trace(const Request& req, const Result<Response>& outcome, std::chrono::nanoseconds elapsed);

// A sink that writes each exchange to out as one block (see FormatExchange), numbered in the
// order they end.
TraceSink DebugTrace(std::ostream& out);

// The block of one exchange: a line with the number, method and URL, the request's header
// fields and body ("> "), then the status and the time taken, or the failure, and the
// response's header fields and body ("< "). Bodies are shown up to kTraceBodyLimit bytes, and
// only when they are text.
std::string FormatExchange(uint64_t number, const Request& req, const Result<Response>& outcome,
                           std::chrono::nanoseconds elapsed);
inline constexpr size_t kTraceBodyLimit = 4096;

// The masked forms FormatExchange shows.
std::string MaskedHeader(std::string_view name, std::string_view value);
std::string MaskedURL(std::string_view url);
std::string MaskedBody(std::string_view body, std::string_view content_type);
// Whether a field, member or parameter of that name holds a secret.
bool SecretName(std::string_view name);

}  // namespace talvo::http
