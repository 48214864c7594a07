/*
 * Keeps the S3 error codes with their HTTP statuses and default messages, which FindError looks
 * up, and builds the XML error body and small Reply values. Call::Error combines them: it takes
 * the status and message from the table, falling back to 400 and the code itself, and passes them
 * with the resource and request id to ErrorXml for the body.
 */
#include "emulator/s3_answers.h"

#include "emulator/s3_xml.h"

namespace talvo::emulator::s3 {

namespace {

// Searched linearly by exact, case-sensitive code, so the order only matters if a code appeared
// twice, in which case the first entry would win. Range and part-number errors answer 416, and
// authentication failures answer 403 or 400.
constexpr ErrorText kErrors[] = {
    {"AccessDenied", 403, "Access Denied"},
    {"AuthorizationHeaderMalformed", 400, "The authorization header is malformed."},
    {"AuthorizationQueryParametersError", 400, "Error parsing the presigned query parameters."},
    {"BadDigest", 400, "The Content-MD5 or checksum you specified did not match what we received."},
    {"BucketAlreadyOwnedByYou", 409,
     "Your previous request to create the named bucket succeeded and you already own it."},
    {"EntityTooLarge", 400, "Your proposed upload exceeds the maximum allowed object size."},
    {"EntityTooSmall", 400,
     "Your proposed upload is smaller than the minimum allowed object size."},
    {"ExpiredToken", 400, "The provided token has expired."},
    {"IncompleteBody", 400,
     "You did not provide the number of bytes specified by the Content-Length HTTP header."},
    {"InternalError", 500, "We encountered an internal error. Please try again."},
    {"InvalidAccessKeyId", 403,
     "The AWS Access Key Id you provided does not exist in our records."},
    {"InvalidArgument", 400, "Invalid Argument"},
    {"InvalidDigest", 400, "The Content-MD5 or checksum you specified is not valid."},
    {"InvalidPart", 400,
     "One or more of the specified parts could not be found. The part may not have been uploaded, "
     "or the specified entity tag may not match the part's entity tag."},
    {"InvalidPartNumber", 416, "The requested partnumber is not satisfiable"},
    {"InvalidPartOrder", 400,
     "The list of parts was not in ascending order. Parts must be ordered by part number."},
    {"InvalidRange", 416, "The requested range is not satisfiable"},
    {"InvalidRequest", 400, "Invalid Request"},
    {"InvalidToken", 400, "The provided token is malformed or otherwise invalid."},
    {"KeyTooLongError", 400, "Your key is too long"},
    {"MalformedXML", 400,
     "The XML you provided was not well-formed or did not validate against our published schema."},
    {"MethodNotAllowed", 405, "The specified method is not allowed against this resource."},
    {"MissingContentLength", 411, "You must provide the Content-Length HTTP header."},
    {"NoSuchBucket", 404, "The specified bucket does not exist"},
    {"NoSuchKey", 404, "The specified key does not exist."},
    {"NoSuchUpload", 404,
     "The specified upload does not exist. The upload ID may be invalid, or the upload may have "
     "been aborted or completed."},
    {"NoSuchVersion", 404, "The specified version does not exist."},
    {"NotImplemented", 501,
     "A header or query you provided implies functionality that is not implemented."},
    {"PreconditionFailed", 412, "At least one of the pre-conditions you specified did not hold"},
    {"RequestTimeTooSkewed", 403,
     "The difference between the request time and the current time is too large."},
    {"SignatureDoesNotMatch", 403,
     "The request signature we calculated does not match the signature you provided. Check your "
     "key and signing method."},
    {"SlowDown", 503, "Please reduce your request rate."},
    {"XAmzContentSHA256Mismatch", 400,
     "The provided 'x-amz-content-sha256' header does not match what was computed."},
};

}  // namespace

// Returns nullptr for an unknown code and leaves the fallback to the caller.
const ErrorText* FindError(std::string_view code) {
  for (const auto& e : kErrors) {
    if (code == e.code) return &e;
  }
  return nullptr;
}

// Values are escaped, but the names in extra go in as element names as given, so they must already
// be valid XML names. For example, extra {{"BucketName", "b"}} adds <BucketName>b</BucketName>
// between Message and Resource.
std::string ErrorXml(std::string_view code, std::string_view message, const Fields& extra,
                     const std::string& resource, const std::string& request_id) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + XmlEscape(code) +
                    "</Code><Message>" + XmlEscape(message) + "</Message>";
  for (const auto& [k, v] : extra) out += "<" + k + ">" + XmlEscape(v) + "</" + k + ">";
  out += "<Resource>" + XmlEscape(resource) + "</Resource><RequestId>" + request_id +
         "</RequestId></Error>";
  return out;
}

// The content type is application/xml; the reply is not streamed, and length stays 0.
Reply XmlReply(int status, std::string body) {
  Reply r;
  r.head.status = status;
  r.head.content_type = "application/xml";
  r.head.body = std::move(body);
  return r;
}

// No content type, body or length is set; callers add the headers they need.
Reply Empty(int status) {
  Reply r;
  r.head.status = status;
  return r;
}

}  // namespace talvo::emulator::s3
