// The XML bodies of the S3 protocol: answers read into the client's records, request bodies
// written from them. Answers are read in one pass without a document tree, so an answer costs
// its text and its records, nothing more. Element names are matched by their local name (any
// namespace prefix is ignored); unknown elements are skipped; texts are kept exactly (nothing
// trimmed, line ends as they came); a malformed document, a document type declaration or a
// value of the wrong form (a size that is no number) is an error, never a silently empty record.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/s3/client.h"

namespace talvo::s3::xml {

// The error answer in body (an <Error> document), or nothing when body holds no such document.
std::optional<ServiceError> ParseError(std::string_view body);

Result<ListObjectsV2Output> ParseListObjectsV2(std::string_view body);
Result<ListObjectVersionsOutput> ParseListObjectVersions(std::string_view body);
Result<ListMultipartUploadsOutput> ParseListMultipartUploads(std::string_view body);
Result<CreateMultipartUploadOutput> ParseCreateMultipartUpload(std::string_view body);
Result<CompleteMultipartUploadOutput> ParseCompleteMultipartUpload(std::string_view body);
Result<CopyObjectOutput> ParseCopyObject(std::string_view body);
Result<UploadPartCopyOutput> ParseUploadPartCopy(std::string_view body);
Result<DeleteObjectsOutput> ParseDeleteObjects(std::string_view body);

// Each part's checksum goes in the element of algorithm (none for kNone).
std::string CompleteMultipartUploadBody(const std::vector<CompletedPart>& parts,
                                        ChecksumAlgorithm algorithm = ChecksumAlgorithm::kNone);
std::string DeleteObjectsBody(const std::vector<ObjectIdentifier>& objects, bool quiet);

// Text escaped for an XML element; characters that XML would otherwise normalise (carriage
// returns, tabs, line feeds) and other control characters are written as character references.
// XML 1.0 allows no reference to the other control characters either: text that holds one (see
// text::XmlCarries) does not belong in a request body at all.
std::string Escape(std::string_view text);

// "2009-10-12T17:50:30.000Z" (fractions and a "+hh:mm" zone accepted).
Result<Timestamp> ParseIso8601(std::string_view text);
// "Wed, 12 Oct 2009 17:50:00 GMT" (HTTP dates, as in Last-Modified).
Result<Timestamp> ParseHttpDate(std::string_view text);

}  // namespace talvo::s3::xml
